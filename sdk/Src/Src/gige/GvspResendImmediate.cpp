// Packet resend in the immediate mode: the requests at a block's trailer, the rounds on the
// oldest block that misses packets, the hold of a previous block whose last request is on its
// way, and the camera's answer times the rounds wait by.
#include "gige/GvspResendImmediate.h"

#include <algorithm>

#include "gige/GevCamera.h"
#include "gige/GvspReceiver.h"

namespace qx::gige {

namespace {
constexpr int64_t kAnswerQuietMs = 2;
} // namespace

GvspResendImmediate::GvspResendImmediate(GvspReceiver& receiver, GvspAnswerDelay& answerDelay)
    : GvspResendPolicy(receiver, true), m_answerDelay(answerDelay) {}

// The trailer first (a shorter image needs only its own packets asked), then each run of
// missing packets, one request each while the block's budget lasts.
void GvspResendImmediate::onTrailer(GevImageBuffer* b) {
    if (b->missingPackets <= 0 || b->outOfOrder) return;
    const uint32_t budget = config().resendBudget;
    uint32_t i = 1;
    const uint32_t n = std::min<uint32_t>(b->countedPackets, static_cast<uint32_t>(b->packetStates.size()));
    while (i <= n && b->requestedPackets < budget) {
        if (b->packetStates[i - 1] != GEV_PACKET_MISSING) {
            ++i;
            continue;
        }
        uint32_t last = i;
        while (last < n && b->packetStates[last] == GEV_PACKET_MISSING && b->requestedPackets + (last - i + 1) < budget)
            ++last;
        requestResend(b, i, last);
        i = last + 1;
    }
}

// The first packet a request brings back tells how long the camera takes to answer.
void GvspResendImmediate::onAnswer(const GevImageBuffer* b) {
    if (b != m_rounds.buffer) return;
    if (m_rounds.lastAnswerMs < 0 && !m_rounds.answerArrived) m_answerAskedAtMs = m_rounds.clock;
    m_rounds.answerArrived = true;
}

void GvspResendImmediate::onDelivered(const GevImageBuffer* b) {
    if (b == m_rounds.buffer) m_rounds = Rounds{};
}

// The next block's trailer came while the previous block's last request is on its way (its
// tail and trailer were lost: it was asked only once the stream moved on). The block is held
// for a few answer times, not delivered incomplete at once; the stream's next leader ends the
// hold in any case.
int64_t GvspResendImmediate::holdPreviousUntil(const GevImageBuffer* p) const {
    if (p->missingPackets <= 0) return -1;
    if (p != m_rounds.buffer || m_lastTickMs - m_rounds.clock >= unansweredWaitMs()) return -1;
    return m_lastTickMs + 2 * unansweredWaitMs();
}

// The oldest block that still misses packets (a complete one waits for the slot rules), so
// that a complete previous block does not hold up the rounds of the next.
GevImageBuffer* GvspResendImmediate::oldestMissing() const {
    for (GevImageBuffer* b : {previous(), current(), next()})
        if (b && b->missingPackets > 0) return b;
    return nullptr;
}

// A block the stream has moved past (the next block's leader or data came), so that its
// packets not received yet were lost, the last ones and the trailer too.
bool GvspResendImmediate::isPast(const GevImageBuffer* b) const {
    return b == previous() || (b == current() && next() != nullptr);
}

// Before the trailer: the packets below the highest one received (gaps, the only ones known
// lost), or 0 when there is none missing.
uint32_t GvspResendImmediate::gapsBelowHighest(const GevImageBuffer* b) {
    // nextExpectedPacket follows the highest packet that came in its turn.
    const uint32_t below = std::min<uint32_t>(b->nextExpectedPacket, static_cast<uint32_t>(b->packetStates.size()) + 1);
    for (uint32_t i = 1; i + 1 < below; ++i)
        if (b->packetStates[i - 1] != GEV_PACKET_RECEIVED) return below - 2;
    return 0;
}

void GvspResendImmediate::tick(int64_t now, bool idle) {
    m_lastTickMs = now;
    if (m_answerAskedAtMs >= 0) { // the first packet a request brought back came since the last tick
        m_answerDelay.note(now - m_answerAskedAtMs);
        m_answerAskedAtMs = -1;
    }
    if (m_rounds.answerArrived) {
        m_rounds.lastAnswerMs = now;
        m_rounds.answerArrived = false;
    }
    GevImageBuffer* b = oldestMissing();
    if (!GvspPendingBlock::follow(m_rounds, b, now)) return;
    Rounds& r = m_rounds;
    if (b->requestedPackets != r.requested) {
        r.requested = b->requestedPackets;
        r.clock = now;
        r.lastAsked = b->lastRequested;
    }
    // A block in the previous slot is past its trailer: the stream moved on. Silence is no
    // trailer: a pause inside a block is no loss, and packets the camera has not sent yet are
    // never asked.
    if (!r.trailerSeen && (b->TrailerSizeY != 0 || isPast(b))) {
        r.trailerSeen = true;
        // Packets lost at the end of a block (after the last gap request) were never asked.
        for (uint32_t i = 0; i < b->countedPackets && i < b->packetStates.size(); ++i)
            if (b->packetStates[i] == GEV_PACKET_MISSING) {
                r.neverAsked = true;
                break;
            }
        QX_GEV_LOG(logCam(), GEV_LOG_DEBUG, "[D] block {}, receive trailer, last_packet_id={}\n",
                   static_cast<int>(b->blockId), static_cast<int>(b->nextExpectedPacket) - 1);
    }
    // The camera answers a round in order and at once: once its answers have stopped for a
    // moment, what is still missing was lost again.
    const bool answered = r.lastAnswerMs >= 0 && now - r.lastAnswerMs >= answerQuietMs();
    const uint32_t budget = config().resendBudget;
    if (!r.trailerSeen) {
        // Before the trailer (it may be lost): in silence, the gaps below the highest packet
        // received, asked once when they were seen, are asked again; packets the camera has not
        // sent yet are not.
        if (!idle || b->requestedPackets >= budget) return;
        const uint32_t gaps = gapsBelowHighest(b);
        if (gaps != 0 && (answered || now - r.clock >= unansweredWaitMs()))
            s_resend_some_packet(b, now, budget - b->requestedPackets, gaps);
        return;
    }
    // A complete block goes out by the slot rules; the budget bounds the rounds.
    if (b->missingPackets <= 0 || b->requestedPackets >= budget) return;
    const bool waited = now - r.clock >= unansweredWaitMs();
    if (r.neverAsked || waited || r.lastAskedArrived() || answered)
        s_resend_some_packet(b, now, budget - b->requestedPackets);
}

bool GvspResendImmediate::pending() const {
    const GevImageBuffer* b = oldestMissing();
    if (!b || b->requestedPackets >= config().resendBudget) return false;
    return isPast(b) || b->TrailerSizeY != 0 || gapsBelowHighest(b) != 0;
}

int64_t GvspResendImmediate::reaskWaitMs() const {
    return m_rounds.lastAnswerMs >= 0 ? std::min(answerQuietMs(), unansweredWaitMs()) : unansweredWaitMs();
}

// Answers come in order and at once: a pause longer than the camera's usual answer delay (and
// than the receiving side may keep packets back, a packet ring up to its block timer) is the end.
int64_t GvspResendImmediate::answerQuietMs() const {
    return std::max(kAnswerQuietMs, m_answerDelay.ms + 1) + int64_t(config().handOverMs);
}

// A round none of whose packets came back: the camera answers within its usual delay, so a few
// of those without an answer mean the round was lost; until the camera has answered once, the
// configured re-ask wait.
int64_t GvspResendImmediate::unansweredWaitMs() const {
    const int64_t configured = configuredReaskWaitMs();
    if (m_answerDelay.ms < 0) return configured;
    return std::min(configured, std::max(kAnswerQuietMs, 3 * m_answerDelay.ms + 1) + int64_t(config().handOverMs));
}

// Every packet not received yet (up to `upTo`) is asked (again), in runs, at most `limit`
// packets; they count in the block's requests.
void GvspResendImmediate::s_resend_some_packet(GevImageBuffer* b, int64_t now, uint32_t limit, uint32_t upTo) {
    QX_GEV_LOG(logCam(), GEV_LOG_DEBUG, "[D] block {}, s_resend_some_packet start\n", static_cast<int>(b->blockId));
    GvspMissingRuns runs(*b, upTo, limit);
    for (uint32_t first = 0, last = 0; runs.next(&first, &last);) requestResend(b, first, last);
    Rounds& r = m_rounds;
    r.lastAsked = runs.last();
    r.lastAnswerMs = -1;
    r.neverAsked = false;
    r.clock = now;
    r.requested = b->requestedPackets;
    QX_GEV_LOG(logCam(), GEV_LOG_DEBUG, "[D] block {}, s_resend_some_packet end\n", static_cast<int>(b->blockId));
}

} // namespace qx::gige

// GvspReceiver's packet resend rounds: one PACKETRESEND and its counts, the rounds on the
// oldest pending block that ask again for what is still missing (immediate and timer-driven
// modes), whether a previous block whose last request is on its way is held, and the camera's
// answer times the immediate mode follows. Placing packets, the gap and trailer requests, the
// slots and delivery are in GvspReceiver.cpp.
#include <algorithm>

#include "gige/GevCamera.h"
#include "gige/GvspReceiver.h"

namespace qx::gige {

// Immediate mode: the next block's trailer came while the previous block's last request is on
// its way (its tail and trailer were lost: it was asked only once the stream moved on). The
// block is held for a few answer times, not delivered incomplete at once; the stream's next
// leader ends the hold in any case.
bool GvspReceiver::holdPrevious(const GevImageBuffer* p) {
    if (m_cfg.resendMode != 1 || m_holdUntilMs >= 0 || p->missingPackets <= 0) return false;
    if (p != m_rounds.buffer || m_lastTickMs - m_rounds.clock >= unansweredWaitMs()) return false;
    m_holdUntilMs = m_lastTickMs + 2 * unansweredWaitMs();
    return true;
}

bool GvspReceiver::requestResend(GevImageBuffer* b, uint32_t first, uint32_t last) {
    if (!m_sink || first == 0 || last < first) return false;
    if (!m_sink(b->blockId, m_mode == GvspBlockIdMode::Extended, first, last)) {
        QX_GEV_LOG(m_cam, GEV_LOG_ERROR, "[E] Can't send packet resend command\n");
        return false;
    }
    const uint32_t n = last - first + 1;
    b->requestedPackets += n;
    b->resendRequested += n;
    b->lastRequested = last;
    resendRequested += n;
    for (uint32_t id = first; id <= last && id <= b->packetStates.size(); ++id)
        if (b->packetStates[id - 1] == GEV_PACKET_MISSING) b->packetStates[id - 1] = GEV_PACKET_REQUESTED;
    return true;
}

constexpr int64_t kAnswerQuietMs = 2;

GevImageBuffer* GvspReceiver::roundsBuffer() const {
    // Timer-driven mode: the oldest block in flight, which the rounds also deliver. Immediate
    // mode: the oldest block that still misses packets (a complete one waits for the slot
    // rules), so that a complete previous block does not hold up the rounds of the next.
    if (m_cfg.resendMode == kTimerMode) return m_prev ? m_prev : m_cur ? m_cur : m_next;
    for (GevImageBuffer* b : {m_prev, m_cur, m_next})
        if (b && b->missingPackets > 0) return b;
    return nullptr;
}

void GvspReceiver::resendTick(int64_t now, bool idle) {
    if (m_cfg.resendMode == 0) return;
    m_lastTickMs = now;
    if (m_holdUntilMs >= 0 && now >= m_holdUntilMs) releaseHeld();
    if (m_answerAskedAtMs >= 0) { // the first packet a request brought back came since the last tick
        noteAnswerDelay(now - m_answerAskedAtMs);
        m_answerAskedAtMs = -1;
    }
    if (m_rounds.answerArrived) {
        m_rounds.lastAnswerMs = now;
        m_rounds.answerArrived = false;
    }
    GevImageBuffer* b = roundsBuffer();
    if (!b) {
        m_rounds = Rounds{};
        return;
    }
    if (b != m_rounds.buffer) {
        m_rounds = Rounds{};
        m_rounds.buffer = b;
        m_rounds.clock = now;
        m_rounds.requested = b->requestedPackets;
        m_rounds.lastAsked = b->lastRequested;
    }
    Rounds& r = m_rounds;
    if (b->requestedPackets != r.requested) {
        r.requested = b->requestedPackets;
        r.clock = now;
        if (m_cfg.resendMode != kTimerMode) r.lastAsked = b->lastRequested;
    }
    // In immediate mode a block in the previous slot is past its trailer: the stream moved on.
    // Silence counts as the trailer only in timer-driven mode: in immediate mode a pause inside
    // a block is no loss, and packets the camera has not sent yet are never asked.
    const bool timer = m_cfg.resendMode == kTimerMode;
    const bool past = !timer && isPast(b);
    if (!r.trailerSeen && (b->TrailerSizeY != 0 || (timer && idle) || past)) {
        r.trailerSeen = true;
        // Packets lost at the end of a block (after the last gap request) were never asked.
        for (uint32_t i = 0; i < b->countedPackets && i < b->packetStates.size(); ++i)
            if (b->packetStates[i] == GEV_PACKET_MISSING) {
                r.neverAsked = true;
                break;
            }
        QX_GEV_LOG(m_cam, GEV_LOG_DEBUG, "[D] block {}, receive trailer, last_packet_id={}\n",
                   static_cast<int>(b->blockId), static_cast<int>(b->nextExpectedPacket) - 1);
    }
    // The camera answers a round in order and at once: once its answers have stopped for a
    // moment, what is still missing was lost again.
    const bool answered = r.lastAnswerMs >= 0 && now - r.lastAnswerMs >= answerQuietMs();
    if (!r.trailerSeen) {
        // Immediate mode before the trailer (it may be lost): in silence, the gaps below the
        // highest packet received, asked once when they were seen, are asked again; packets the
        // camera has not sent yet are not.
        if (timer || !idle || b->requestedPackets >= m_cfg.resendBudget) return;
        const uint32_t gaps = gapsBelowHighest(b);
        if (gaps != 0 && (answered || now - r.clock >= unansweredWaitMs()))
            s_resend_some_packet(b, now, m_cfg.resendBudget - b->requestedPackets, gaps);
        return;
    }
    const bool lastArrived = r.lastAsked != 0 && r.lastAsked <= b->packetStates.size() &&
                             b->packetStates[r.lastAsked - 1] == GEV_PACKET_RECEIVED;
    if (m_cfg.resendMode != kTimerMode) {
        // Immediate mode: a complete block goes out by the slot rules; the budget bounds the rounds.
        if (b->missingPackets <= 0 || b->requestedPackets >= m_cfg.resendBudget) return;
        const bool waited = now - r.clock >= unansweredWaitMs();
        if (r.neverAsked || waited || lastArrived || answered)
            s_resend_some_packet(b, now, m_cfg.resendBudget - b->requestedPackets);
        return;
    }
    if (b->missingPackets <= 0) {
        const uint32_t total = b->requestedPackets + r.packets;
        QX_GEV_LOG(m_cam, GEV_LOG_DEBUG, "[D] resend finished, ResendReceiveCount:{}, multi_resend_packet_count:{}\n",
                   total, r.packets);
        b->resendRequested = b->resendReceived = total;
        DeliverBuffer(b);
        return;
    }
    const bool waited = now - r.clock > int64_t(m_cfg.resendWaitMs);
    if (r.roundRun && waited && r.tries > 10) {
        QX_GEV_LOG(m_cam, GEV_LOG_WARNING, "[W] try_resend_times:{}\n", r.tries);
        b->resendRequested = b->requestedPackets + r.packets;
        DeliverBuffer(b);
        return;
    }
    if (!r.roundRun || waited || lastArrived) s_resend_some_packet(b, now, m_cfg.roundLimit);
}

void GvspReceiver::setResendMode(uint8_t mode) {
    m_cfg.resendMode = mode;
    m_rounds = Rounds{};
}

int64_t GvspReceiver::reaskWaitMs() const {
    return m_rounds.lastAnswerMs >= 0 ? std::min(answerQuietMs(), unansweredWaitMs()) : unansweredWaitMs();
}

// Answers come in order and at once: a pause longer than the camera's usual answer delay (and
// than the receiving side may keep packets back, a packet ring up to its block timer) is the end.
int64_t GvspReceiver::answerQuietMs() const {
    return std::max(kAnswerQuietMs, m_answerDelayMs + 1) + int64_t(m_cfg.handOverMs);
}

// A round none of whose packets came back: the camera answers within its usual delay, so a few
// of those without an answer mean the round was lost; until the camera has answered once, the
// configured re-ask wait.
int64_t GvspReceiver::unansweredWaitMs() const {
    const int64_t configured = std::max<int64_t>(1, m_cfg.reaskWaitMs);
    if (m_answerDelayMs < 0) return configured;
    return std::min(configured, std::max(kAnswerQuietMs, 3 * m_answerDelayMs + 1) + int64_t(m_cfg.handOverMs));
}

// The time from a request to the first packet it brought back; the wait follows a slower camera
// at once and a faster one over a few rounds.
void GvspReceiver::noteAnswerDelay(int64_t ms) {
    ms = std::max<int64_t>(0, ms);
    m_answerDelayMs = m_answerDelayMs < 0 ? ms : std::max(ms, m_answerDelayMs * 3 / 4);
}

// Immediate mode: a block the stream has moved past (the next block's leader or data came), so
// that its packets not received yet were lost, the last ones and the trailer too.
bool GvspReceiver::isPast(const GevImageBuffer* b) const { return b == m_prev || (b == m_cur && m_next != nullptr); }

bool GvspReceiver::resendPending() const {
    if (m_cfg.resendMode == 0) return false;
    const GevImageBuffer* b = roundsBuffer();
    if (!b || b->missingPackets <= 0) return false;
    if (m_cfg.resendMode == kTimerMode) return true;
    // Immediate mode: rounds run for a block past its trailer, and before it for its gaps.
    if (b->requestedPackets >= m_cfg.resendBudget) return false;
    return isPast(b) || b->TrailerSizeY != 0 || gapsBelowHighest(b) != 0;
}

// One round: every packet not received yet is asked (again), in runs, at most `limit` packets
// (0: no limit). Immediate mode counts them in the block's requests, the timer-driven mode in
// the rounds' own total.
uint32_t GvspReceiver::gapsBelowHighest(const GevImageBuffer* b) {
    // nextExpectedPacket follows the highest packet that came in its turn.
    const uint32_t below = std::min<uint32_t>(b->nextExpectedPacket, static_cast<uint32_t>(b->packetStates.size()) + 1);
    for (uint32_t i = 1; i + 1 < below; ++i)
        if (b->packetStates[i - 1] != GEV_PACKET_RECEIVED) return below - 2;
    return 0;
}

void GvspReceiver::s_resend_some_packet(GevImageBuffer* b, int64_t now, uint32_t limit, uint32_t upTo) {
    Rounds& r = m_rounds;
    QX_GEV_LOG(m_cam, GEV_LOG_DEBUG, "[D] block {}, s_resend_some_packet start\n", static_cast<int>(b->blockId));
    uint32_t n = std::min<uint32_t>(b->countedPackets, static_cast<uint32_t>(b->packetStates.size()));
    if (upTo != 0) n = std::min(n, upTo);
    if (limit == 0) limit = n;
    const bool immediate = m_cfg.resendMode != kTimerMode;
    uint32_t asked = 0, first = 0, last = 0;
    for (uint32_t i = 1; i <= n && asked < limit;) {
        if (b->packetStates[i - 1] == GEV_PACKET_RECEIVED) {
            ++i;
            continue;
        }
        uint32_t end = i;
        while (end < n && b->packetStates[end] != GEV_PACKET_RECEIVED && asked + (end - i + 1) < limit) ++end;
        if (immediate) {
            requestResend(b, i, end); // marks, counts and notes the last packet asked
        } else {
            for (uint32_t k = i; k <= end; ++k) b->packetStates[k - 1] = GEV_PACKET_REQUESTED;
            if (m_sink && !m_sink(b->blockId, m_mode == GvspBlockIdMode::Extended, i, end))
                QX_GEV_LOG(m_cam, GEV_LOG_ERROR, "[E] Can't send packet resend command\n");
        }
        if (!first) first = i;
        last = end;
        asked += end - i + 1;
        i = end + 1;
    }
    if (r.roundRun && first == r.lastFirst && last == r.lastLast) ++r.tries;
    r.lastFirst = first;
    r.lastLast = last;
    r.lastAsked = last;
    r.roundRun = true;
    r.lastAnswerMs = -1;
    r.neverAsked = false;
    r.clock = now;
    if (immediate) {
        r.requested = b->requestedPackets;
    } else {
        r.packets += asked;
        resendRequested += asked;
    }
    QX_GEV_LOG(m_cam, GEV_LOG_DEBUG, "[D] block {}, s_resend_some_packet end\n", static_cast<int>(b->blockId));
}

} // namespace qx::gige

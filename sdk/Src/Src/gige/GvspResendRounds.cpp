// Packet resend in the timer-driven mode: the rounds on the oldest block in flight, which also
// deliver it.
#include "gige/GvspResendRounds.h"

#include "gige/GevCamera.h"
#include "gige/GvspReceiver.h"

namespace qx::gige {

void GvspResendRounds::onDelivered(const GevImageBuffer* b) {
    if (b == m_rounds.buffer) m_rounds = Rounds{};
}

GevImageBuffer* GvspResendRounds::oldestInFlight() const {
    if (GevImageBuffer* p = previous()) return p;
    if (GevImageBuffer* c = current()) return c;
    return next();
}

void GvspResendRounds::tick(int64_t now, bool idle) {
    GevImageBuffer* b = oldestInFlight();
    if (!GvspPendingBlock::follow(m_rounds, b, now)) return;
    Rounds& r = m_rounds;
    if (b->requestedPackets != r.requested) { // a gap request restarts the wait
        r.requested = b->requestedPackets;
        r.clock = now;
    }
    if (!r.trailerSeen && (b->TrailerSizeY != 0 || idle)) {
        r.trailerSeen = true;
        QX_GEV_LOG(logCam(), GEV_LOG_DEBUG, "[D] block {}, receive trailer, last_packet_id={}\n",
                   static_cast<int>(b->blockId), static_cast<int>(b->nextExpectedPacket) - 1);
    }
    if (!r.trailerSeen) return;
    if (b->missingPackets <= 0) {
        const uint32_t total = b->requestedPackets + r.packets;
        QX_GEV_LOG(logCam(), GEV_LOG_DEBUG,
                   "[D] resend finished, ResendReceiveCount:{}, multi_resend_packet_count:{}\n", total, r.packets);
        b->resendRequested = b->resendReceived = total;
        deliver(b);
        return;
    }
    const bool waited = now - r.clock > int64_t(config().resendWaitMs);
    if (r.roundRun && waited && r.tries > 10) {
        QX_GEV_LOG(logCam(), GEV_LOG_WARNING, "[W] try_resend_times:{}\n", r.tries);
        b->resendRequested = b->requestedPackets + r.packets;
        deliver(b);
        return;
    }
    if (!r.roundRun || waited || r.lastAskedArrived()) s_resend_some_packet(b, now);
}

bool GvspResendRounds::pending() const {
    const GevImageBuffer* b = oldestInFlight();
    return b && b->missingPackets > 0;
}

void GvspResendRounds::s_resend_some_packet(GevImageBuffer* b, int64_t now) {
    QX_GEV_LOG(logCam(), GEV_LOG_DEBUG, "[D] block {}, s_resend_some_packet start\n", static_cast<int>(b->blockId));
    GvspMissingRuns runs(*b, 0, config().roundLimit);
    for (uint32_t first = 0, last = 0; runs.next(&first, &last);) {
        for (uint32_t k = first; k <= last; ++k) b->packetStates[k - 1] = GEV_PACKET_REQUESTED;
        sendResend(b, first, last);
    }
    Rounds& r = m_rounds;
    if (r.roundRun && runs.first() == r.lastFirst && runs.last() == r.lastLast) ++r.tries;
    r.lastFirst = runs.first();
    r.lastLast = runs.last();
    r.lastAsked = runs.last();
    r.roundRun = true;
    r.clock = now;
    r.packets += runs.asked();
    countRequested(runs.asked());
    QX_GEV_LOG(logCam(), GEV_LOG_DEBUG, "[D] block {}, s_resend_some_packet end\n", static_cast<int>(b->blockId));
}

} // namespace qx::gige

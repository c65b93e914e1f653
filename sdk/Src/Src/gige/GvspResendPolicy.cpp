// The choice of a resend policy, the off policy, what the policies share (the receiver's slots
// and resend sink, the gap requests as packets arrive, the runs of packets a round asks) and
// the camera's answer delay.
#include "gige/GvspResendPolicy.h"

#include <algorithm>

#include "gige/GevCamera.h"
#include "gige/GvspReceiver.h"
#include "gige/GvspResendImmediate.h"
#include "gige/GvspResendRounds.h"

namespace qx::gige {

namespace {
// Resend off: nothing is asked, no block waits for resent packets, a previous block is never
// held and a complete one goes out at once.
class GvspResendOff final : public GvspResendPolicy {
public:
    explicit GvspResendOff(GvspReceiver& receiver) : GvspResendPolicy(receiver, false) {}
    void onTrailer(GevImageBuffer* /*b*/) override {}
    void onAnswer(const GevImageBuffer* /*b*/) override {}
    void onDelivered(const GevImageBuffer* /*b*/) override {}
    int64_t holdPreviousUntil(const GevImageBuffer* /*previous*/) const override { return -1; }
    bool deliversCompleteBlocks() const override { return false; }
    void tick(int64_t /*nowMs*/, bool /*idle*/) override {}
    bool pending() const override { return false; }
    int64_t reaskWaitMs() const override { return configuredReaskWaitMs(); }
};
} // namespace

std::unique_ptr<GvspResendPolicy> GvspResendPolicy::make(uint8_t mode, GvspReceiver& receiver) {
    if (mode == 0) return std::make_unique<GvspResendOff>(receiver);
    if (mode == GvspReceiver::kTimerMode) return std::make_unique<GvspResendRounds>(receiver);
    return std::make_unique<GvspResendImmediate>(receiver, receiver.m_answerDelay);
}

const GvspReceiverConfig& GvspResendPolicy::config() const { return m_rx.m_cfg; }
uint8_t GvspResendPolicy::logCam() const { return m_rx.m_cam; }
GevImageBuffer* GvspResendPolicy::previous() const { return m_rx.m_prev; }
GevImageBuffer* GvspResendPolicy::current() const { return m_rx.m_cur; }
GevImageBuffer* GvspResendPolicy::next() const { return m_rx.m_next; }
int64_t GvspResendPolicy::configuredReaskWaitMs() const { return std::max<int64_t>(1, m_rx.m_cfg.reaskWaitMs); }
void GvspResendPolicy::countRequested(uint32_t packets) const { m_rx.resendRequested += packets; }
void GvspResendPolicy::deliver(GevImageBuffer* b) const { m_rx.DeliverBuffer(b); }

bool GvspResendPolicy::sendResend(const GevImageBuffer* b, uint32_t first, uint32_t last) const {
    if (!m_rx.m_sink) return false;
    if (m_rx.m_sink(b->blockId, m_rx.m_mode == GvspBlockIdMode::Extended, first, last)) return true;
    QX_GEV_LOG(logCam(), GEV_LOG_ERROR, "[E] Can't send packet resend command\n");
    return false;
}

bool GvspResendPolicy::requestResend(GevImageBuffer* b, uint32_t first, uint32_t last) const {
    if (first == 0 || last < first || !sendResend(b, first, last)) return false;
    const uint32_t n = last - first + 1;
    b->requestedPackets += n;
    b->resendRequested += n;
    b->lastRequested = last;
    countRequested(n);
    for (uint32_t id = first; id <= last && id <= b->packetStates.size(); ++id)
        if (b->packetStates[id - 1] == GEV_PACKET_MISSING) b->packetStates[id - 1] = GEV_PACKET_REQUESTED;
    return true;
}

void GvspResendPolicy::askGapBefore(GevImageBuffer* b, uint32_t pid) const {
    const GvspReceiverConfig& cfg = config();
    const uint64_t E = b->nextExpectedPacket;
    const uint64_t T = cfg.reorderTolerance;
    if (pid > E + T && b->requestedPackets < cfg.resendBudget) {
        const uint64_t lastWanted = std::min<uint64_t>(pid - 1, b->packetStates.size());
        const uint64_t gap = lastWanted - E + 1;
        const uint64_t left = cfg.resendBudget - b->requestedPackets;
        uint64_t last = lastWanted;
        if (left < gap) {
            QX_GEV_LOG(logCam(), GEV_LOG_DEBUG, "[D] Only requesting {} packet resends for {} losses\n",
                       static_cast<int>(left), static_cast<int>(gap));
            last = E + left - 1;
        }
        requestResend(b, static_cast<uint32_t>(E), static_cast<uint32_t>(last));
    } else if (uint64_t(pid) + T < E) {
        QX_GEV_LOG(logCam(), GEV_LOG_WARNING, "[W] Packets out of order [{}]\n", static_cast<long long>(b->blockId));
        b->outOfOrder = 1;
    }
}

GvspMissingRuns::GvspMissingRuns(const GevImageBuffer& b, uint32_t upTo, uint32_t limit) : m_b(b) {
    m_count = std::min<uint32_t>(b.countedPackets, static_cast<uint32_t>(b.packetStates.size()));
    if (upTo != 0) m_count = std::min(m_count, upTo);
    m_limit = limit == 0 ? m_count : limit;
}

bool GvspMissingRuns::next(uint32_t* first, uint32_t* last) {
    const std::vector<uint8_t>& states = m_b.packetStates;
    while (m_at <= m_count && m_asked < m_limit) {
        if (states[m_at - 1] == GEV_PACKET_RECEIVED) {
            ++m_at;
            continue;
        }
        uint32_t end = m_at;
        while (end < m_count && states[end] != GEV_PACKET_RECEIVED && m_asked + (end - m_at + 1) < m_limit) ++end;
        *first = m_at;
        *last = end;
        if (!m_first) m_first = m_at;
        m_last = end;
        m_asked += end - m_at + 1;
        m_at = end + 1;
        return true;
    }
    return false;
}

void GvspAnswerDelay::note(int64_t delayMs) {
    delayMs = std::max<int64_t>(0, delayMs);
    ms = ms < 0 ? delayMs : std::max(delayMs, ms * 3 / 4);
}

} // namespace qx::gige

// GvspResendRounds: packet resend in the timer-driven mode (resend mode
// GvspReceiver::kTimerMode). Gaps are asked as packets show them; once the trailer of the
// oldest block in flight has come (or the socket went silent), rounds ask for every packet it
// still misses: one at once, then one every resend wait, or as soon as the last packet of the
// previous round has arrived. The rounds deliver the block: complete, or as it is once the same
// range has been asked more than 10 times. Internal to the library.
#pragma once
#include "gige/GvspResendPolicy.h"

namespace qx::gige {

class GvspResendRounds final : public GvspResendPolicy {
public:
    explicit GvspResendRounds(GvspReceiver& receiver) : GvspResendPolicy(receiver, true) {}

    void onTrailer(GevImageBuffer* /*b*/) override {}
    void onAnswer(const GevImageBuffer* /*b*/) override {}
    void onDelivered(const GevImageBuffer* b) override;
    int64_t holdPreviousUntil(const GevImageBuffer* /*previous*/) const override { return -1; }
    bool deliversCompleteBlocks() const override { return true; }
    // `idle` (silence on the socket) counts as the pending block's trailer.
    void tick(int64_t nowMs, bool idle) override;
    // The oldest block in flight misses packets.
    bool pending() const override;
    // The rounds never ask early: the configured re-ask wait.
    int64_t reaskWaitMs() const override { return configuredReaskWaitMs(); }

private:
    // The rounds on the oldest block in flight.
    // Its trailer counts as seen once it came or the socket went silent.
    struct Rounds : GvspPendingBlock {
        bool roundRun = false;                // a round has run on the block
        uint32_t packets = 0;                 // packets asked in rounds
        uint32_t lastFirst = 0, lastLast = 0; // the range the last round asked
        uint32_t tries = 0;                   // rounds that asked the same range again
    };

    GevImageBuffer* oldestInFlight() const;
    // One round: every packet not received yet is asked (again), in runs, at most
    // GvspReceiverConfig::roundLimit packets; they count in the rounds' own total.
    void s_resend_some_packet(GevImageBuffer* b, int64_t nowMs);

    Rounds m_rounds;
};

} // namespace qx::gige

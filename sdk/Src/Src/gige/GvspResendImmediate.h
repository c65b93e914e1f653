// GvspResendImmediate: packet resend in the immediate mode (resend mode 1). Gaps are asked as
// packets show them, the packets still missing at a block's trailer at once. Rounds then run on
// the oldest block that still misses packets: packets never asked are asked at once (a block's
// tail once the next block's packets come), asked ones again when the last packet asked has
// arrived, when the camera's answers have stopped for a moment, or when a round brought nothing
// back within a few of the camera's answer times; the block's budget bounds them. Before its
// trailer a block's gaps are asked again only in silence, and a pause inside a block is no
// loss. A previous block whose last request is on its way when the next trailer comes is held
// a few answer times longer. Internal to the library.
#pragma once
#include "gige/GvspResendPolicy.h"

namespace qx::gige {

class GvspResendImmediate final : public GvspResendPolicy {
public:
    // `answerDelay`: the camera's answer delay, learnt here and kept by the receiver.
    GvspResendImmediate(GvspReceiver& receiver, GvspAnswerDelay& answerDelay);

    // Each run of missing packets is asked within the block's budget, unless the block came out
    // of order.
    void onTrailer(GevImageBuffer* b) override;
    void onAnswer(const GevImageBuffer* b) override;
    void onDelivered(const GevImageBuffer* b) override;
    int64_t holdPreviousUntil(const GevImageBuffer* previous) const override;
    bool deliversCompleteBlocks() const override { return false; }
    void tick(int64_t nowMs, bool idle) override;
    // A block waits for resent packets when its rounds may still ask: past its trailer, or
    // before it for its gaps, within its budget.
    bool pending() const override;
    // A short quiet time once the camera has answered the last round, else a few of its answer
    // times (the configured re-ask wait until it has answered once).
    int64_t reaskWaitMs() const override;

private:
    // The rounds on the oldest block that misses packets.
    // Its trailer counts as seen once it came or the stream moved past the block.
    struct Rounds : GvspPendingBlock {
        bool neverAsked = false;    // packets not asked yet when the trailer was seen
        int64_t lastAnswerMs = -1;  // arrival of the newest packet asked in the last round
        bool answerArrived = false; // a packet asked came since the last tick
    };

    GevImageBuffer* oldestMissing() const;
    bool isPast(const GevImageBuffer* b) const;
    static uint32_t gapsBelowHighest(const GevImageBuffer* b);
    int64_t answerQuietMs() const;
    int64_t unansweredWaitMs() const;
    // One round on `b`: the packets not received yet up to `upTo` (0: all), at most `limit`.
    void s_resend_some_packet(GevImageBuffer* b, int64_t nowMs, uint32_t limit, uint32_t upTo = 0);

    GvspAnswerDelay& m_answerDelay;
    Rounds m_rounds;
    int64_t m_answerAskedAtMs = -1; // the request whose first answer came since the last tick
    int64_t m_lastTickMs = 0;       // the time of the last tick
};

} // namespace qx::gige

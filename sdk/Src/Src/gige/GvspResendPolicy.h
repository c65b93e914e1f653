// GvspResendPolicy: how a GvspReceiver asks for lost packets. The receiver places packets,
// applies trailers and delivers blocks; it tells its policy what happened (a packet nobody
// asked for, a trailer, a packet asked for coming back, a delivery), asks it whether a previous
// block is held and whether a block waits for resent packets, and runs its rounds at every
// resendTick. The receiver makes one policy from GvspReceiverConfig::resendMode (make below)
// and replaces it when the mode is switched: off (GvspResendOff, in GvspResendPolicy.cpp),
// immediate (GvspResendImmediate.h) and the timer-driven rounds (GvspResendRounds.h). Here too:
// the gap requests both resend modes make as packets arrive, what the rounds of both keep of
// their block, the runs of packets a round asks, and the camera's answer delay the receiver
// keeps across switches. Internal to the library.
#pragma once
#include <cstdint>
#include <memory>

#include "gige/GevRing.h"

namespace qx::gige {

struct GvspReceiverConfig;
class GvspReceiver;

// How long the camera takes to answer a resend request: the time from a request to the first
// packet it brought back, -1 until one came. The immediate mode learns it and waits by it; the
// receiver keeps it when resend is switched off and on again.
struct GvspAnswerDelay {
    int64_t ms = -1;
    // One measured delay: the estimate follows a slower camera at once and a faster one over a
    // few rounds.
    void note(int64_t delayMs);
};

class GvspResendPolicy {
public:
    // The policy of a resend mode (0 off, 1 immediate, GvspReceiver::kTimerMode timer-driven
    // rounds; any other mode is immediate) working on `receiver`'s slots.
    static std::unique_ptr<GvspResendPolicy> make(uint8_t mode, GvspReceiver& receiver);
    virtual ~GvspResendPolicy() = default;
    GvspResendPolicy(const GvspResendPolicy&) = delete;
    GvspResendPolicy& operator=(const GvspResendPolicy&) = delete;

    // A packet nobody asked for arrives at block `b` (before it is stored). With resend on, one
    // beyond the next expected packet (and the reorder tolerance) shows the packets between
    // lost: they are asked at once within the block's budget; one well before it marks the block
    // out of order. Off: nothing.
    void onPacketNotAsked(GevImageBuffer* b, uint32_t packetId) {
        if (m_asksGaps) askGapBefore(b, packetId);
    }
    // The trailer of `b` (the current or next block) was applied.
    virtual void onTrailer(GevImageBuffer* b) = 0;
    // A packet of `b` that had been asked for came.
    virtual void onAnswer(const GevImageBuffer* b) = 0;
    // `b` was delivered: it is no longer pending.
    virtual void onDelivered(const GevImageBuffer* b) = 0;
    // Another block's trailer comes while `previous` waits in the previous slot: the time until
    // which it is held there, or -1 when it goes out now.
    virtual int64_t holdPreviousUntil(const GevImageBuffer* previous) const = 0;
    // True when the policy delivers the block it works on once that is complete (the
    // timer-driven rounds do, at their next tick): a previous block that a late packet
    // completes then stays for it instead of going out at once.
    virtual bool deliversCompleteBlocks() const = 0;
    // GvspReceiver::resendTick, GvspReceiver::resendPending and GvspReceiver::reaskWaitMs for
    // this mode.
    virtual void tick(int64_t nowMs, bool idle) = 0;
    virtual bool pending() const = 0;
    virtual int64_t reaskWaitMs() const = 0;

protected:
    // `asksGaps`: packets that show a gap are answered with a request (both resend modes).
    GvspResendPolicy(GvspReceiver& receiver, bool asksGaps) : m_rx(receiver), m_asksGaps(asksGaps) {}

    // What the policies use of the receiver.
    const GvspReceiverConfig& config() const;
    uint8_t logCam() const;
    GevImageBuffer* previous() const;
    GevImageBuffer* current() const;
    GevImageBuffer* next() const;
    // The configured re-ask wait, at least 1 ms.
    int64_t configuredReaskWaitMs() const;
    // Sends one PACKETRESEND for packets first..last of `b` and nothing else; a send that fails
    // is logged. False when it did not go out or there is no resend sink.
    bool sendResend(const GevImageBuffer* b, uint32_t first, uint32_t last) const;
    // Asks packets first..last of `b`: a request that went out counts in the block's requests
    // and the acquisition's, and marks the missing packets among them requested.
    bool requestResend(GevImageBuffer* b, uint32_t first, uint32_t last) const;
    // Packets asked that count in the acquisition's requests but not in the block's.
    void countRequested(uint32_t packets) const;
    void deliver(GevImageBuffer* b) const;

private:
    void askGapBefore(GevImageBuffer* b, uint32_t pid) const;

    GvspReceiver& m_rx;
    const bool m_asksGaps;
};

// What the rounds of both resend modes keep of the block they run on (the oldest pending one).
struct GvspPendingBlock {
    GevImageBuffer* buffer = nullptr;
    bool trailerSeen = false; // its trailer came (or what counts as its trailer)
    int64_t clock = 0;        // start of the wait: last round or last change of requests
    uint32_t requested = 0;   // the buffer's requested count when last seen
    uint32_t lastAsked = 0;   // the last packet of the latest request

    // `rounds` follow `b`: begun afresh on it when they ran on another block (the wait from
    // `now`, the requests it has had so far), cleared when there is no block (false then).
    template <class Rounds>
    static bool follow(Rounds& rounds, GevImageBuffer* b, int64_t now) {
        if (!b) {
            rounds = Rounds{};
            return false;
        }
        if (b != rounds.buffer) {
            rounds = Rounds{};
            rounds.buffer = b;
            rounds.clock = now;
            rounds.requested = b->requestedPackets;
            rounds.lastAsked = b->lastRequested;
        }
        return true;
    }
    // The last packet of the latest request has arrived.
    bool lastAskedArrived() const {
        return lastAsked != 0 && lastAsked <= buffer->packetStates.size() &&
               buffer->packetStates[lastAsked - 1] == GEV_PACKET_RECEIVED;
    }
};

// The runs of packets of a block not received yet (missing, or asked already), in order from
// packet 1, among the packets the block counts and up to `upTo` (0: all of them), at most
// `limit` packets in all (0: no limit; the run that reaches the limit is cut there). A round
// asks each run with one PACKETRESEND.
class GvspMissingRuns {
public:
    GvspMissingRuns(const GevImageBuffer& b, uint32_t upTo, uint32_t limit);
    // The next run, first..last; false when none is left or the limit is reached. The packet
    // states may change between calls as long as no packet becomes received.
    bool next(uint32_t* first, uint32_t* last);
    uint32_t asked() const { return m_asked; }
    uint32_t first() const { return m_first; } // first packet of the first run; 0: no run
    uint32_t last() const { return m_last; }   // last packet of the last run; 0: no run

private:
    const GevImageBuffer& m_b;
    uint32_t m_count;
    uint32_t m_limit;
    uint32_t m_at = 1;
    uint32_t m_asked = 0, m_first = 0, m_last = 0;
};

} // namespace qx::gige

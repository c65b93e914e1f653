// GvspReceiver: the packet side of one acquisition. It places GVSP packets into the ring's
// buffers (slots previous, current and next), decides the block-id mode from the first packet,
// applies trailers and delivers finished or given-up blocks to the ring's delivery list with
// the block-id continuity check. Lost packets are asked through a resend sink by the resend
// policy of the mode (GvspResendPolicy.h), which the receiver tells what happens to its slots.
// The grab thread owns it while it runs; tests and the fuzzer drive it directly. Internal to
// the library.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Sys/LogThrottle.h"
#include "gige/GevRing.h"
#include "gige/GvspResendPolicy.h"

namespace qx::gige {

namespace gvsp {
struct ImageLeader;
}

// Width of the block ids, decided by the stream's first packet.
enum class GvspBlockIdMode : uint8_t {
    Undecided = 0,
    Short = 1,    // 16-bit block ids, 24-bit packet ids
    Extended = 2, // 64-bit block ids, 32-bit packet ids
};

struct GvspReceiverConfig {
    uint32_t payloadSize = 0;
    uint32_t width = 0, height = 0, pixelFormat = 0;
    uint32_t packetPayload = 0;  // P: payload bytes per data packet
    bool extraPacket = false;    // one more packet per block
    uint8_t resendMode = 0;      // 0 off, 1 immediate, 0xF0 timer-driven rounds
    uint32_t resendWaitMs = 200; // timer-driven mode: wait between rounds
    uint32_t roundLimit = 0;     // timer-driven mode: packets asked per round at most (0: no limit)
    uint32_t resendBudget = 10;  // packets asked per block at most
    uint32_t reaskWaitMs = 10;   // immediate mode: wait for resent packets before asking again
    uint32_t handOverMs = 0;     // how late the receiving side may hand a packet over (batching)
    uint8_t reorderTolerance = 0;
    uint16_t gevMajor = 1;
    int logCam = 0;
};

// Sends one PACKETRESEND for packets first..last of a block; true when it went out. The sink
// must not block for long: it runs on the thread that feeds the receiver.
using GvspResendSink = std::function<bool(uint64_t blockId, bool extended, uint32_t first, uint32_t last)>;

class GvspReceiver {
public:
    // Packets per block: ceil(payload / P), plus one with the extra-packet flag; 0 when P is 0
    // or the count does not fit.
    static uint32_t packetsFor(uint32_t payloadSize, uint32_t packetPayload, bool extraPacket);

    GvspReceiver(const GvspReceiverConfig& config, GevBufferQueues& ring, GvspResendSink sink, GevFpsMeter* fps);

    // One datagram. 0: used or dropped quietly; 1: skipped.
    int ProcessStreamPacket(const uint8_t* packet, size_t length);
    // Silence on the socket: delivers the previous, then the current buffer.
    void flushOnIdle();
    // End of acquisition: the previous and current buffers are delivered late.
    void flushAtEnd();
    // Resend rounds on the oldest pending buffer: packets still missing once its trailer is seen
    // are asked again, in rounds, until they arrive, the block's budget is spent or the block is
    // delivered. Timer-driven mode: a round every resend wait (or as soon as the last packet of
    // the previous round arrived), the block delivered after 10 rounds asking the same range.
    // Immediate mode: the first requests go out as gaps show; packets never asked are asked at
    // once (a block's tail once the next block's packets come), asked ones again when the last
    // packet asked has arrived, when the answers have stopped, or when a round brought nothing
    // back within a few of the camera's answer times (the re-ask wait before its first answer).
    // A block whose last request is on its way when the next trailer comes is held a few answer
    // times longer; the next block goes out behind it.
    // Call after every datagram and every empty wait; in timer-driven mode `idle` (silence on
    // the socket) treats the pending block's trailer as seen, in immediate mode it asks nothing
    // (a pause inside a block is no loss).
    void resendTick(int64_t nowMs, bool idle);
    // A block waits for resent packets: the caller should not wait for datagrams longer than
    // the re-ask wait before the next resendTick.
    bool resendPending() const;
    // Immediate mode: how long to wait before asking again: a short quiet time once the camera
    // has answered the last round, else a few of its answer times (the configured re-ask wait
    // until it has answered once). The other modes: the configured re-ask wait.
    int64_t reaskWaitMs() const;
    static constexpr uint8_t kTimerMode = 0xF0;
    // A leader this many blocks before the newest one begun, or fewer, is late or of an earlier
    // acquisition and begins no block; one further back begins one (a camera that began its ids
    // anew loses no more frames than this), and the continuity check starts over with it. The
    // datagrams of a block this many blocks before the next one the check expects, or fewer,
    // that has no slot (delivered, the newest one included, or lost and counted) begin, end and
    // deliver no block.
    static constexpr uint64_t kLateBlockWindow = 64;
    // Packets a multi-part or GenDC block may have beyond those its payload needs.
    static constexpr uint32_t kExtraPartPackets = 256;
    // Switches packet resend (a mode of GvspReceiverConfig::resendMode) for the blocks to come:
    // the new mode's policy replaces the old one, so rounds running on the pending block end; a
    // held previous block stays held, and the camera's answer delay learnt so far is kept.
    // Called by the owning thread.
    void setResendMode(uint8_t mode);

    GvspBlockIdMode blockIdMode() const { return m_mode; }
    bool currentExists() const { return m_cur != nullptr; }
    bool packetTooLargeSeen() const { return m_packetTooLargeSeen; }
    uint32_t packetsPerBlock() const { return m_packets; }
    // Counters of the acquisition; written by the owning thread only, readable from any.
    std::atomic<uint64_t> delivered{0}, missingBlocks{0}, missingPackets{0}, deviceDiscarded{0}, resendRequested{0};
    // Blocks that found no free ring buffer (the application did not take the delivered ones in
    // time); each is also counted as missing once a later block is delivered.
    std::atomic<uint64_t> ringFull{0};

private:
    GevImageBuffer* findBuffer(uint64_t blockId) const;
    uint64_t successor(uint64_t id) const;
    // Serial-number order of block ids (across the wrap of 16-bit ids): `id` comes before `ref`
    // by kLateBlockWindow blocks at most.
    bool isShortlyBefore(uint64_t id, uint64_t ref) const;
    // A block without a slot that is over: delivered already, the newest one included, or lost
    // and counted (kLateBlockWindow blocks before the expected one at most).
    bool isOver(uint64_t id) const { return m_expectedBlock != 0 && isShortlyBefore(id, m_expectedBlock); }
    // A leader followed (outside the late window) whose id lies below the newest block begun:
    // the camera began its ids anew, unless 16-bit ids only went on across their wrap.
    bool beginsIdsAnew(uint64_t id) const;
    void restartBlockIds(uint64_t id);
    void DeliverBuffer(GevImageBuffer* b);
    uint64_t BlockIDCheck(GevImageBuffer* b);
    void moveCurrentToPrevious();
    GevImageBuffer* takeBuffer(uint64_t blockId);
    void onLeader(const struct GvspPacketView& v);
    GevImageBuffer* bufferForLeader(const struct GvspPacketView& v);
    void noteDeviceDiscarded(uint64_t blockId);
    bool readImageLeader(GevImageBuffer* b, uint64_t blockId, uint16_t type, const uint8_t* body, size_t len);
    bool geometryAsExpected(GevImageBuffer* b, uint64_t blockId, const gvsp::ImageLeader& l);
    void readOtherLeader(GevImageBuffer* b, uint16_t type, const uint8_t* body, size_t len);
    void noteRingFull(uint64_t blockId);
    void onTrailer(const struct GvspPacketView& v);
    void onData(const struct GvspPacketView& v);
    void applyTrailer(GevImageBuffer* b, const uint8_t* body, size_t len);
    void store(GevImageBuffer* b, uint32_t packetId, uint64_t offset, const uint8_t* data, size_t len);
    void growPackets(GevImageBuffer* b, uint32_t count);
    static bool carriesOwnOffsets(const GevImageBuffer* b, const struct GvspPacketView& v);
    void keepShort(GevImageBuffer* b, uint32_t packetId, uint64_t offset, const uint8_t* data, size_t len);
    void zeroUnwritten(GevImageBuffer* b);
    // A trailer of another block finds the previous block held: while its hold runs, or when
    // the resend policy begins one.
    bool previousHeld(const GevImageBuffer* p);
    void releaseHeld();

    int64_t m_holdUntilMs = -1; // the previous block is held past the next trailer until then
    bool m_curWaits = false;    // the current block's trailer came while the previous one was held

    GvspReceiverConfig m_cfg;
    GevBufferQueues& m_ring;
    GvspResendSink m_sink;
    GevFpsMeter* m_fps;
    uint8_t m_cam;
    uint32_t m_packets = 0;
    uint32_t m_lastPacketSize = 0;
    bool m_noGeometry = false;
    std::vector<uint32_t> m_offsets; // byte offset of packet i+1

    GvspBlockIdMode m_mode = GvspBlockIdMode::Undecided;
    size_t m_headerLength = 8;
    uint64_t m_mask = 0xFFFF;
    uint64_t m_currentBlock = 0;  // newest block begun; 0 until the acquisition's first leader
    uint64_t m_expectedBlock = 0; // next block the continuity check expects; 0 = none yet
    uint64_t m_dropsSince = 1;
    uint64_t m_lastTimestamp = 0;
    bool m_nonImage = false;
    bool m_sizeMismatchReported = true; // the size check runs from the first trailer on
    bool m_packetTooLargeSeen = false;
    uint64_t m_ringFullBlock = 0; // last block counted in ringFull
    sys::LogThrottle m_ringFullLog;
    sys::LogThrottle m_shortLog; // payload packets shorter than their slot

    GevImageBuffer* m_prev = nullptr;
    GevImageBuffer* m_cur = nullptr;
    GevImageBuffer* m_next = nullptr;

    // Packet resend: the camera's answer delay, kept across switches of the mode, and the policy
    // of the mode (made last, it works on the slots above).
    friend class GvspResendPolicy;
    GvspAnswerDelay m_answerDelay;
    std::unique_ptr<GvspResendPolicy> m_policy;
};

} // namespace qx::gige

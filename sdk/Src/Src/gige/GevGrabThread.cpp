// The grab thread of an acquiring camera: it reads the stream socket in batches, feeds the
// GvspReceiver, and asks for lost packets with PACKETRESEND on the control socket; and the
// flush that empties the stream socket at start and stop.
#include "gige/GevStreamState.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "gige/GvspProtocol.h"
#include "Sys/LogThrottle.h"

namespace qx::gige {

// Reads what waits on the stream socket until it runs dry (within waitUs), `limit` bytes were
// read, or a camera that goes on sending keeps it busy for longer than kFlushMaxMs.
GevStatus FlushStreamSocket(uint8_t cam, uint32_t limit, int waitUs, uint32_t packetPayload) {
    constexpr int64_t kFlushMaxMs = 250;
    GevCameraRecord& rec = gevRecord(cam);
    GevStreamState& st = state(cam);
    const uint32_t P = st.packetPayload ? st.packetPayload : packetPayload;
    if (P == 0) {
        QX_GEV_LOG(logCam(cam), GEV_LOG_WARNING, "[W] Ignoring request to flush socket while Image size is unknown\n");
        return GEV_STATUS_BUFFERS_NOT_INI;
    }
    const uint32_t size = P + (rec.gevMajor >= 2 ? 48 : 36);
    QX_GEV_LOG(logCam(cam), GEV_LOG_VERBOSE, "[V] Using {}-sized buffer to flush up to {} bytes of trailing data\n",
               size, limit);
    std::vector<uint8_t> buffer(size);
    uint64_t total = 0;
    GevStatus result = GEV_STATUS_SUCCESS;
    const int64_t deadline = gevNowMs() + kFlushMaxMs;
    // Bounded: at most as many datagrams as a full large receive buffer can hold, plus some. The
    // processor is not given away between reads: on a loaded machine each yield lasts a time
    // slice of another thread (about 20 ms seen), and a full buffer would take minutes to read.
    for (int i = 0; i < 65536; ++i) {
        if (rec.streamSocket.waitReadable(waitUs / 1000) != qx::net::WaitResult::Readable) break;
        qx::net::Datagram d = rec.streamSocket.receive(buffer.data(), buffer.size());
        if (!d.ok()) break;
        total += d.copied;
        if (total >= limit || gevNowMs() >= deadline || i == 65535) {
            result = GEV_STATUS_TIMEOUT;
            break;
        }
    }
    QX_GEV_LOG(logCam(cam), GEV_LOG_INFO, "[I] Flush stream channel socket [len = {}].\n", static_cast<int>(total));
    return result;
}

// PACKETRESEND on the control socket.
bool SendPacketResend(uint8_t cam, uint64_t blockId, bool extended, uint32_t first, uint32_t last) {
    GevCameraRecord& rec = gevRecord(cam);
    GevStreamState& st = state(cam);
    gvsp::GevResendRequest r;
    r.requestId = st.resendRequestId;
    st.resendRequestId = gvcp::nextRequestId(st.resendRequestId);
    r.extended = extended;
    r.blockId = blockId;
    r.firstPacket = first;
    r.lastPacket = last;
    if (extended)
        QX_GEV_LOG(logCam(cam), GEV_LOG_VERBOSE, "[V] Resend request for packets {}->{} of block {}(gv=2)\n", first,
                   last, static_cast<long long>(blockId));
    else
        QX_GEV_LOG(logCam(cam), GEV_LOG_VERBOSE, "[V] Resend request for block {} packets {}->{}\n",
                   static_cast<int>(blockId), first, last);
    const std::vector<uint8_t> cmd = gvsp::BuildPacketResend(r);
    // PACKETRESEND has no acknowledge: it goes out at once, one datagram between the control
    // channel's own, without waiting behind a transaction's acknowledge wait (which the request
    // lock covers) and without turning the channel busy for the application's accesses. The
    // socket stays open: the camera is closed only after the grab thread ended.
    int error = 0;
    const long sent = rec.controlSocket.sendTo(rec.cameraIp, rec.devicePort, cmd.data(), cmd.size(), &error);
    if (sent <= 0) {
        QX_GEV_LOG(logCam(cam), GEV_LOG_WARNING,
                   "[W] Failed to send {} bytes packet resend request ({} only), error {}\n",
                   static_cast<int>(cmd.size()), static_cast<int>(sent), error);
        return false;
    }
    return true;
}

namespace {

// One acquisition's grab thread, step by step: a batched receive, the source filter, the
// packet's way into the receiver with the resend tick and the notes kept about the stream, the
// wait for the socket between batches (cut short while a block waits for resent packets), and
// the hand-over of the pending blocks when it ends.
class GrabLoop {
public:
    explicit GrabLoop(uint8_t cam)
        : m_rec(gevRecord(cam)), m_st(state(cam)), m_rx(*m_st.receiver), m_lc(logCam(cam)),
          m_slot(size_t(m_st.packetPayload) + 100), m_buffers(m_slot * kBatch),
          m_waitMs(m_rec.sc_timeout == 0xFFFF ? 200 : static_cast<int>(std::max<uint32_t>(m_rec.sc_timeout, 1))),
          m_timerMode(m_st.resendTimerMode), m_resend(m_st.resendOn) {}

    // The loop ends when asked (KillGrab, seen at least every select wait) or when the frames to
    // grab were delivered.
    void run() {
        m_rec.streamSocket.receiveBuffer(&m_rcvbuf);
        QX_GEV_LOG(m_lc, GEV_LOG_VERBOSE,
                   "[V] Entering grab_func loop with rcvbuf_size = {}, bufs=({:x}, {:x}, {:x})\n", m_rcvbuf, 0xDEAD,
                   0xDEAD, 0xDEAD);
        while (!m_done && !m_rec.KillGrab.load()) {
            int error = 0;
            const int n = m_rec.streamSocket.receiveBatch(m_buffers.data(), m_slot, m_batch, kBatch, &error);
            if (n > 0) takeBatch(n);
            if (n > 0 || m_done) {
                afterBatch(n);
                continue;
            }
            if (n < 0) std::this_thread::yield();
            if (!waitForPackets()) break;
        }
        finish();
    }

private:
    // Datagrams are read in batches of up to kBatch, one system call each; the thread waits for
    // the socket only when a batch comes back empty.
    static constexpr int kBatch = 64;
    static constexpr std::chrono::microseconds kGatherPause{500};

    // A batch that brought packets, under the loan lock (taken only for such a batch).
    void takeBatch(int n) {
        qx::sys::MutexLock loan(m_st.loanLock);
        // Only the camera's stream counts: its address and, where it reports one, its stream
        // channel source port (read per batch: a reconnection may read it again).
        const uint16_t sourcePort = m_rec.streamSourcePort.load();
        for (int i = 0; i < n && !m_done; ++i) {
            const qx::net::Datagram& d = m_batch[i];
            if (d.length != m_lastLength) {
                QX_GEV_LOG(m_lc, GEV_LOG_VERBOSE, "[V] recieve length : {}\n", static_cast<int>(d.length));
                m_lastLength = d.length;
            }
            if (m_rec.KillGrab.load()) {
                acknowledgeKillDespiteData();
                return;
            }
            if (!fromCamera(d, sourcePort)) continue;
            if (d.copied < gvsp::kHeaderSize) continue;
            dispatch(m_buffers.data() + size_t(i) * m_slot, d.copied);
        }
    }

    void acknowledgeKillDespiteData() {
        if (!m_rx.currentExists()) QX_GEV_LOG(m_lc, GEV_LOG_INFO, "[I] Acknowledge kill request despites data\n");
        if (m_rx.packetTooLargeSeen())
            QX_GEV_LOG(m_lc, GEV_LOG_INFO, "[I] Acknowledge kill request with PacketLarger\n");
        m_done = true;
    }

    // The source filter: a datagram of another sender is dropped, counted, and logged at most
    // once a second with the count since the line before.
    bool fromCamera(const qx::net::Datagram& d, uint16_t sourcePort) {
        if (d.sourceIp == m_rec.cameraIp && (sourcePort == 0 || d.sourcePort == sourcePort)) return true;
        ++m_st.foreignDatagrams;
        if (const uint64_t since = m_foreignLog.note())
            QX_GEV_LOG(m_lc, GEV_LOG_WARNING,
                       "[W] {} datagram(s) dropped that are not the camera's stream, the last from {}:{} ({} in all)\n",
                       static_cast<unsigned long long>(since), ipText(d.sourceIp).c_str(), d.sourcePort,
                       static_cast<unsigned long long>(m_foreignLog.total()));
        return false;
    }

    // One packet of the camera's stream into the receiver, then the resend tick, the notes kept
    // about the stream and the count of frames to grab.
    void dispatch(const uint8_t* packet, size_t length) {
        const int used = m_rx.ProcessStreamPacket(packet, length);
        const int64_t now = gevNowMs();
        if (m_resend) m_rx.resendTick(now, false);
        if (used == 0 && now - m_lastCapturedLog >= 100) {
            QX_GEV_LOG(m_lc, GEV_LOG_WARNING, "[W] Captured img packet\n");
            m_lastCapturedLog = now;
        }
        if (!m_modeReported && m_rx.blockIdMode() != GvspBlockIdMode::Undecided) {
            m_modeReported = true;
            const bool extended = m_rx.blockIdMode() == GvspBlockIdMode::Extended;
            if (extended != (m_rec.gevMajor >= 2))
                QX_GEV_LOG(m_lc, GEV_LOG_WARNING,
                           "[W] Version mismatch. GEV Version: {}, GVSP Version (Extended ID): {}\n", m_rec.gevMajor,
                           extended ? 2 : 1);
        }
        if (m_st.framesToGrab != 0) {
            const uint64_t delivered = m_rx.delivered.load() - (m_st.frameCountMode ? 0 : m_rx.missingBlocks.load());
            if (delivered >= m_st.framesToGrab) {
                m_rec.KillGrab = 1;
                m_done = true;
            }
        }
    }

    // A short batch in the middle of a block: the socket ran dry and the rest of the block is on
    // its way. Waiting for the socket now would wake the thread for every few datagrams (a
    // 1500-byte stream is hundreds of wake-ups a frame); a short pause lets them gather into
    // full batches. The receive buffer holds a frame.
    void afterBatch(int n) {
        m_silentSince = -1;
        if (!m_done && n < kBatch && m_rx.currentExists()) std::this_thread::sleep_for(kGatherPause);
    }

    // Nothing waits: waits for the socket. While a block waits for resent packets in the
    // immediate mode, the wait is cut to the re-ask wait so that its rounds go on. Silence runs
    // the timer-driven rounds, or the immediate mode's until the select wait has passed; past
    // that the pending blocks are delivered. False once a stop was asked.
    bool waitForPackets() {
        const int64_t start = gevNowMs();
        if (m_silentSince < 0) m_silentSince = start;
        const bool pending = !m_timerMode && m_rx.resendPending();
        const int silentMs = static_cast<int>(start - m_silentSince);
        const int wait =
            pending ? std::max(1, std::min(static_cast<int>(m_rx.reaskWaitMs()), m_waitMs - silentMs)) : m_waitMs;
        int error = 0;
        const qx::net::WaitResult w = m_rec.streamSocket.waitReadable(wait, &error);
        if (w == qx::net::WaitResult::Readable) {
            const int waiting = m_rec.streamSocket.pendingBytes();
            if (waiting > 0xFFFFF)
                QX_GEV_LOG(m_lc, GEV_LOG_DEBUG, "[D] There are too much pending data:{}, whereas rcvbuf_size:{}\n",
                           static_cast<unsigned>(waiting), m_rcvbuf);
            return true;
        }
        const int64_t now = gevNowMs();
        if (!m_rec.KillGrab.load() && (m_timerMode || (pending && now - m_silentSince < m_waitMs))) {
            qx::sys::MutexLock feeding(m_st.loanLock);
            m_rx.resendTick(now, true); // silence: the pending block's trailer counts as seen
            return true;
        }
        {
            qx::sys::MutexLock feeding(m_st.loanLock);
            m_rx.flushOnIdle();
        }
        m_silentSince = -1;
        if (m_rec.KillGrab.load()) {
            QX_GEV_LOG(m_lc, GEV_LOG_INFO, "[I] Acknowledge kill request\n");
            return false;
        }
        if (w == qx::net::WaitResult::Error) std::this_thread::yield();
        return true;
    }

    // The pending blocks go out late, and the stop waiting for the thread is told.
    void finish() {
        QX_GEV_LOG(m_lc, GEV_LOG_INFO, "[I] GrabFunc leaving main loop\n");
        {
            qx::sys::MutexLock feeding(m_st.loanLock);
            m_rx.flushAtEnd();
        }
        {
            qx::sys::MutexLock lock(m_st.doneMutex);
            m_st.grabDone = true;
        }
        m_st.doneCv.notify_all();
    }

    GevCameraRecord& m_rec;
    GevStreamState& m_st;
    GvspReceiver& m_rx;
    const uint8_t m_lc;
    const size_t m_slot;
    std::vector<uint8_t> m_buffers;
    qx::net::Datagram m_batch[kBatch];
    const int m_waitMs;
    const bool m_timerMode;
    const bool m_resend;
    int m_rcvbuf = 0;
    bool m_done = false;
    int64_t m_lastCapturedLog = 0;
    long m_lastLength = -1;
    bool m_modeReported = false;
    int64_t m_silentSince = -1; // start of the current silence on the socket
    sys::LogThrottle m_foreignLog;
};

} // namespace

void grab_func(uint8_t cam) { GrabLoop(cam).run(); }

} // namespace qx::gige

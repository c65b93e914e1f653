// Hook points through which opening and closing a camera reach the parts of the library that
// run threads or talk to the packet filter driver: the stream channel (stream table entry,
// grab thread, image ring and queue), the heartbeat thread, the process-wide message thread
// and the filter driver. A hook left empty means that part is not in this build: GEVInit and
// GEVClose then skip it (no heartbeat is started, the message channel is reported unavailable,
// the filter driver cannot be opened). Each part fills its hooks in gevDefaultSeams()
// (GevSeams.cpp); tests may replace the whole set with gevSetSeams.
#pragma once
#include <cstdint>

#include "gige/GevStatus.h"

namespace qx::gige {

struct GevSeams {
    // Stream channel. The camera's stream locks are members of its stream state (GevStreamState),
    // which lives as long as the process: no hook creates or deletes one. streamInit: forget what
    // the number's last camera left (multicast group, stream source port, cached receive buffer
    // size, last frame rate and image header, packet payload) when GEVInit sets up the record.
    // streamOpenQueue: the end of GEVInit, where the camera's stream queue lock is made ready;
    // it does nothing, as the stream state's locks already exist. streamStop: stop a running acquisition, or join a
    // grab thread that ended by itself (GEVClose, before the stream socket is closed); a failure
    // skips the register steps of GEVClose. streamClose: free a receiver and image ring still held
    // and clear the stream source port (GEVClose, roll back).
    void (*streamInit)(uint8_t cam) = nullptr;
    void (*streamOpenQueue)(uint8_t cam) = nullptr;
    GevStatus (*streamStop)(uint8_t cam) = nullptr;
    void (*streamClose)(uint8_t cam) = nullptr;

    // Heartbeat thread of a camera opened with exclusive or control access. start returns 0, or
    // GEV_STATUS_CANNOT_START_THREAD; stop waits at most waitMs for the thread.
    GevStatus (*heartbeatStart)(uint8_t cam) = nullptr;
    void (*heartbeatStop)(uint8_t cam, uint32_t waitMs) = nullptr;

    // The process-wide message thread serving the message socket (gevMessageChannel()).
    bool (*messageThreadStart)() = nullptr;
    void (*messageThreadStop)(uint32_t waitMs) = nullptr;

    // Packet filter driver: open gives the driver handle (or -1) and the camera's slot;
    // release frees the camera's slot and answers whether that worked.
    int64_t (*filterDriverOpen)(uint8_t cam, uint8_t* slot) = nullptr;
    bool (*filterDriverRelease)(uint8_t cam) = nullptr;
};

// The hooks this build was made with.
GevSeams gevDefaultSeams();
// The hooks in force, and their replacement (tests); gevSetSeams(gevDefaultSeams()) restores.
const GevSeams& gevSeams();
void gevSetSeams(const GevSeams& seams);

} // namespace qx::gige

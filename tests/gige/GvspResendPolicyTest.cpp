// What the resend policies share: the runs of packets a round asks and the camera's answer
// delay. The policies at work, through the receiver, are in GvspReceiverTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "gige/GevRing.h"
#include "gige/GvspResendPolicy.h"

using namespace qx::gige;
using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

namespace {

// Packets 1..10 of a block: received, missing, requested, received, missing x3, received,
// missing x2.
GevImageBuffer blockWithGaps() {
    GevImageBuffer b;
    b.beginBlock(1, 10);
    const uint8_t R = GEV_PACKET_RECEIVED, M = GEV_PACKET_MISSING, Q = GEV_PACKET_REQUESTED;
    b.packetStates = {R, M, Q, R, M, M, M, R, M, M};
    return b;
}

Runs runsOf(GvspMissingRuns& runs) {
    Runs out;
    for (uint32_t first = 0, last = 0; runs.next(&first, &last);) out.emplace_back(first, last);
    return out;
}

} // namespace

TEST(GvspMissingRuns, RunsOfPacketsNotReceivedInOrderCutAtTheLimitAndAtTheLastPacketAsked) {
    GevImageBuffer b = blockWithGaps();
    GvspMissingRuns all(b, 0, 0);
    EXPECT_EQ(runsOf(all), (Runs{{2, 3}, {5, 7}, {9, 10}}));
    EXPECT_EQ(all.asked(), 7u);
    EXPECT_EQ(all.first(), 2u);
    EXPECT_EQ(all.last(), 10u);

    GvspMissingRuns limited(b, 0, 4); // the second run is cut at the fourth packet
    EXPECT_EQ(runsOf(limited), (Runs{{2, 3}, {5, 6}}));
    EXPECT_EQ(limited.asked(), 4u);
    EXPECT_EQ(limited.last(), 6u);

    GvspMissingRuns upTo(b, 8, 0);
    EXPECT_EQ(runsOf(upTo), (Runs{{2, 3}, {5, 7}}));

    b.countedPackets = 6; // a shorter image: only its packets are asked
    GvspMissingRuns shorter(b, 0, 0);
    EXPECT_EQ(runsOf(shorter), (Runs{{2, 3}, {5, 6}}));

    b.packetStates.assign(10, GEV_PACKET_RECEIVED);
    GvspMissingRuns none(b, 0, 0);
    EXPECT_TRUE(runsOf(none).empty());
    EXPECT_EQ(none.first(), 0u);
    EXPECT_EQ(none.last(), 0u);
}

TEST(GvspAnswerDelay, FollowsASlowerCameraAtOnceAndAFasterOneOverAFewAnswers) {
    GvspAnswerDelay d;
    EXPECT_LT(d.ms, 0) << "no answer seen yet";
    d.note(8);
    EXPECT_EQ(d.ms, 8);
    int64_t before = d.ms;
    for (int i = 0; i < 3; ++i) { // quicker answers: a quarter less each time, never below them
        d.note(2);
        EXPECT_EQ(d.ms, std::max<int64_t>(2, before * 3 / 4));
        before = d.ms;
    }
    EXPECT_GT(d.ms, 2);
    d.note(20);
    EXPECT_EQ(d.ms, 20);
    GvspAnswerDelay fresh;
    fresh.note(-5); // a clock that went backwards
    EXPECT_EQ(fresh.ms, 0);
}

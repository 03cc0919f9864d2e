// Start-up and shut-down: all buffers or none, zero-filled, released at the end.
#include "plugin/lifecycle.h"
#include "engine/pipeline.h"
#include "platform/portable_memory.h"
#include "shell/work_buffers.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

namespace {

// Also fixes the numbering of the failure cases below: allocation 6 is the first edge plane,
// because five buffers come before it.
const int BUFFERS_BEFORE_EDGE_PLANES = 5;  // RgbB, KeyMask, WorkMask, PointList, RgbA
// The final 1 is the hand-work log. With six edge planes the sum is 5 + 6 + 1 = 12, the number of
// the last failure case.
const int ALLOCATIONS = BUFFERS_BEFORE_EDGE_PLANES + EDGE_PLANE_COUNT + 1;

// Red follows x, green y and blue the frame number, so neighbouring pixels and frames differ: x 2,
// y 3 in frame 1 gives (20, 30, 40).
PIXEL_YC grey_pixel(int x, int y, int frame) {
    return yc_of(static_cast<unsigned char>(x * 10), static_cast<unsigned char>(y * 10),
                 static_cast<unsigned char>(frame * 40));
}

// Looks at each pointer separately, so a single buffer left behind makes it false. This is
// stricter than finding work_buffers_exist() false, which could also mean that some buffers are
// missing.
bool none_exists() {
    bool any = RgbB || KeyMask || WorkMask || PointList || RgbA || HandWorkLog.records;
    for (unsigned char* p : EdgePlanes) any = any || p;
    return !any;
}

TEST(WorkBuffers, AllExistZeroFilledAfterStart) {
    TestHost host;
    // Taken after the host is built, so the difference below counts what start-up allocates and
    // nothing else.
    int before = portable::live_allocations();
    host.start();
    ASSERT_TRUE(work_buffers_exist());
    EXPECT_EQ(portable::live_allocations() - before, ALLOCATIONS);
    // An absolute total, not a difference: it holds as long as no other portable allocation is
    // live when the test starts.
    EXPECT_EQ(portable::live_bytes(), size_t(92) << 20);
    EXPECT_EQ(HandWorkLog.count, 0);
    // First byte, one inside and last byte: reading the last index also checks that the plane
    // really has its full declared size.
    for (int i : {0, 4095, RGB_PLANE_BYTES - 1}) {
        EXPECT_EQ(RgbB[i], 0);
        EXPECT_EQ(RgbA[i], 0);
    }
    for (int i : {0, BYTE_PLANE_BYTES - 1}) {
        EXPECT_EQ(KeyMask[i], 0);
        EXPECT_EQ(WorkMask[i], 0);
        for (unsigned char* p : EdgePlanes) EXPECT_EQ(p[i], 0);
    }
    EXPECT_EQ(PointList[POINT_LIST_CAPACITY - 1], 0u);
    host.stop();
    EXPECT_TRUE(none_exists());
    EXPECT_EQ(portable::live_allocations(), before);
}

// The n-th allocation of start-up fails: whatever was allocated is released, and
// the calls show how far start-up went.
struct FailureCase {
    const char* what;
    int failing_call;    // 1-based, in allocation order
    int calls_expected;  // allocation calls start-up makes before it gives up
};

// The edge planes are attempted as a group: whichever of them fails, the count is 5 + 6 = 11 and
// the log is not tried. A failure before the planes stops at once, so calls_expected equals
// failing_call there.
const FailureCase FAILURES[] = {
    {"RgbB", 1, 1},
    {"PointList", 4, 4},
    {"RgbA", 5, 5},
    {"first edge plane: the other five are still attempted", 6, 11},
    {"third edge plane", 8, 11},
    {"last edge plane", 11, 11},
    {"hand-work log, the last buffer", 12, 12},
};

TEST(WorkBuffers, FailedAllocationLeavesNothing) {
    for (const FailureCase& c : FAILURES) {
        SCOPED_TRACE(c.what);
        TestHost host;
        host.fill_frames(2, grey_pixel);
        int live = portable::live_allocations();
        int calls = portable::allocation_calls();
        portable::fail_allocation(c.failing_call);
        host.start();
        // Calls are numbered from 1, so 0 matches none and the injected failure cannot reach the
        // next case.
        portable::fail_allocation(0);
        EXPECT_EQ(portable::allocation_calls() - calls, c.calls_expected);
        EXPECT_FALSE(work_buffers_exist());
        EXPECT_TRUE(none_exists());
        EXPECT_EQ(portable::live_allocations(), live);
        EXPECT_EQ(HandWorkLog.count, 0);

        // Frames pass unchanged without buffers.
        host.edit.current = 0;
        // Track 12 is head_frame. Pointing it at frame 1 while frame 0 is current gives the filter
        // a different frame to compare with, so an unchanged result is not due to comparing a
        // frame with itself.
        host.track[12] = 1;
        EXPECT_EQ(host.run_frame(), host.frame_pixels(0));
        // No row was converted, so the filter gave up before doing any work on the frame.
        EXPECT_EQ(host.edit.yc2rgb_calls, 0);

        host.stop();  // nothing to release: harmless
        EXPECT_EQ(portable::live_allocations(), live);
    }
}

TEST(WorkBuffers, SecondAllocationKeepsEverything) {
    TestHost host;
    host.start();
    unsigned char* key_mask = KeyMask;
    // A recognisable log state: a second allocation that replaced or cleared the log would lose
    // the count checked below.
    HandWorkLog.records[0] = HandWorkRecord{5, 0, 1, 2, 3};
    HandWorkLog.count = 1;
    int calls = portable::allocation_calls();
    allocate_work_buffers();
    EXPECT_EQ(portable::allocation_calls(), calls);
    EXPECT_EQ(KeyMask, key_mask);
    EXPECT_EQ(HandWorkLog.count, 1);
}

TEST(WorkBuffers, ExitEmptiesTheLog) {
    TestHost host;
    host.start();
    HandWorkLog.count = 7;
    host.stop();
    EXPECT_EQ(HandWorkLog.count, 0);
    EXPECT_EQ(HandWorkLog.records, nullptr);
}

TEST(WorkBuffers, ExitWithoutStartIsHarmless) {
    TestHost host;
    // Called through the table, because host.stop() does nothing when start() has not run.
    EXPECT_EQ(host.filter.func_exit(&host.filter), TRUE);
    EXPECT_TRUE(none_exists());
}

TEST(WorkBuffers, InitAndExitReturnTrueEvenWhenAllocationFails) {
    TestHost host;
    portable::fail_allocation(1);
    // func_init is called directly and not through start(), so the host does not count itself as
    // started and its destructor will not call func_exit; the test does that itself.
    EXPECT_EQ(host.filter.func_init(&host.filter), TRUE);
    portable::fail_allocation(0);
    EXPECT_EQ(host.filter.func_exit(&host.filter), TRUE);
}

}  // namespace

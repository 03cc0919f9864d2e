// The pipeline's admission rules and its frame cache, driven through the filter table.
#include "engine/pipeline.h"
#include "shell/parameters.h"
#include "shell/runtime_state.h"
#include "shell/work_buffers.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Drives the filter's func_proc through a TestHost and checks which calls are processed, which are
// refused and how much earlier work is reused. The evidence is the returned pixels, the host's
// counts of yc2rgb rows per destination plane, and sentinels left in the edge line maps. The
// cache, the busy flag and the planes are global, so the fixture resets the pipeline state before
// a test, and tests put back the flags they set. The synthetic picture varies with x, y and frame
// number, so that a wrong row or frame shows.
PIXEL_YC scene(int x, int y, int frame) {
    return yc_of(static_cast<unsigned char>(20 + x * 9), static_cast<unsigned char>(30 + y * 7),
                 static_cast<unsigned char>(40 + frame * 25));
}

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        // The cache outlives a TestHost. Without this reset, frame 0 of one test could pass for
        // the frame 0 cached by the test before it.
        reset_pipeline_state();
        // Frames 0 to 5 exist, so current + head_frame of 6 or more has no image B; the refusal
        // and cache tests rely on that limit.
        host.fill_frames(6, scene);
        host.start();
    }
    void TearDown() override { host.stop(); }

    // Counts of the work one call did.
    struct Work {
        int rgb_a_rows;
        int rgb_b_rows;
    };
    Work run() {
        // The counters run on from call to call, so the work of one call is the difference between
        // the counts before and after run_frame.
        int a = host.edit.yc2rgb_rows_into_rgba, b = host.edit.yc2rgb_rows_into_rgbb;
        last_output = host.run_frame();
        return {host.edit.yc2rgb_rows_into_rgba - a, host.edit.yc2rgb_rows_into_rgbb - b};
    }
    // A sentinel in both edge line maps shows whether a build overwrote them.
    void mark_maps() {
        // One cell is enough, because a build writes the map from its first cell. This holds only
        // while the scene's own edge strength there is not 0xAB (171).
        EdgePlanes[EDGE_MAP_B][0] = 0xAB;
        EdgePlanes[EDGE_MAP_A][0] = 0xAB;
    }
    bool map_b_rebuilt() const { return EdgePlanes[EDGE_MAP_B][0] != 0xAB; }
    bool map_a_rebuilt() const { return EdgePlanes[EDGE_MAP_A][0] != 0xAB; }

    TestHost host;
    std::vector<PIXEL_YC> last_output;
};

TEST_F(Pipeline, RefusedFramesPassUnchanged) {
    struct Case {
        const char* what;
        std::function<void(TestHost&)> arrange;
    };
    const Case cases[] = {
        {"neither editing nor saving", [](TestHost& h) { h.edit.editing = false; }},
        {"hand-work dialog open", [](TestHost&) { RunTime.file_dialog_open = true; }},
        {"head frame beyond the edit", [](TestHost& h) { h.track[Track::head_frame] = 6; }},
        {"mask_type 0", [](TestHost& h) { h.track[Track::mask_type] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case breaks one condition, so all four are first put back to values that admit the
        // frame; otherwise a refusal could come from the case before.
        host.edit.editing = true;
        RunTime.file_dialog_open = false;
        host.track[Track::head_frame] = 1;
        host.track[Track::mask_type] = 1;
        c.arrange(host);
        run();
        EXPECT_EQ(last_output, host.frame_pixels(0));
        EXPECT_EQ(host.last_info.ycp_edit, host.edit_buffer.data()) << "no pointer exchange";
    }
    // RunTime is global and not part of the host, so an open dialog would make later tests see
    // refused frames.
    RunTime.file_dialog_open = false;
}

TEST_F(Pipeline, SavingAloneIsAdmitted) {
    host.edit.editing = false;
    host.edit.saving = true;
    host.track[Track::head_frame] = 1;
    EXPECT_GT(run().rgb_b_rows, 0);
}

TEST_F(Pipeline, MissingRecordsAreRefused) {
    EXPECT_EQ(host.filter.func_proc(nullptr, nullptr), TRUE);
    EXPECT_EQ(host.filter.func_proc(&host.filter, nullptr), TRUE);
    // A refused call must leave the flag clear, or a multi-threaded host would have its following
    // calls turned away.
    EXPECT_FALSE(PipelineBusy.load());
}

TEST_F(Pipeline, ImageBFetchedAtCurrentPlusHeadFrame) {
    host.edit.current = 2;
    host.track[Track::head_frame] = 3;
    Work work = run();
    ASSERT_FALSE(host.edit.get_ycp_requests.empty());
    // 2 + 3 = 5, the last frame that exists.
    EXPECT_EQ(host.edit.get_ycp_requests.back(), 5);
    EXPECT_EQ(work.rgb_b_rows, host.edit.h) << "one yc2rgb call per row";
    // Row 1 of RgbB holds row 1 of frame 5, read with the frame's stride.
    PIXEL expected;
    // Pixel 3 starts at byte 3 * 3 = 9 of its row, in the order b, g, r. The source index steps by
    // max_w, because rows of the host's frame are that far apart.
    test_yc_to_rgb(host.edit.frames[5][1 * host.edit.max_w + 3], &expected);
    EXPECT_EQ(RgbB[RGB_STRIDE + 9], expected.b);
    EXPECT_EQ(RgbB[RGB_STRIDE + 10], expected.g);
    EXPECT_EQ(RgbB[RGB_STRIDE + 11], expected.r);
}

// Each cache rule: what the next call rebuilds.
TEST_F(Pipeline, FrameCacheRules) {
    struct Step {
        const char* what;
        std::function<void(TestHost&)> change;
        bool rebuild_a;  // RgbA converted and its map built
        bool rebuild_b;  // image B's map built
    };
    // The steps share one host and one cache, so every change stays in force for the steps after
    // it, and their order matters. From the fourth step on, for example, head_frame is 2.
    const Step steps[] = {
        {"first processed frame", [](TestHost&) {}, true, true},
        {"same frame again", [](TestHost&) {}, false, false},
        {"a track bar changed", [](TestHost& h) { h.track[Track::chroma_width] = 30; }, false,
         false},
        {"head_frame changed", [](TestHost& h) { h.track[Track::head_frame] = 2; }, false, true},
        {"new frame number", [](TestHost& h) { h.edit.current = 1; }, true, true},
        {"precise_chroma switched on", [](TestHost& h) { h.check[Check::precise_chroma] = 1; },
         true, true},
        {"same frame, precise_chroma still on", [](TestHost&) {}, false, false},
        {"precise_chroma switched off", [](TestHost& h) { h.check[Check::precise_chroma] = 0; },
         true, true},
        {"show_background frame", [](TestHost& h) { h.check[Check::show_background] = 1; }, false,
         false},
        {"after show_background", [](TestHost& h) { h.check[Check::show_background] = 0; }, false,
         false},
        {"mask_type 0 on a new frame",
         [](TestHost& h) {
             // Image B is still converted here (2 + 2 = 4 exists), but image A is not and frame 2
             // is not recorded as cached. That is why the next step, on the same frame, has to
             // build both maps.
             h.track[Track::mask_type] = 0;
             h.edit.current = 2;
         },
         false, false},
        {"keying again on that frame", [](TestHost& h) { h.track[Track::mask_type] = 1; }, true,
         true},
        {"image B missing on a new frame", [](TestHost& h) { h.edit.current = 5; }, false, false},
        {"back to the cached frame", [](TestHost& h) { h.edit.current = 2; }, false, false},
    };
    host.track[Track::head_frame] = 1;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change(host);
        // The marks are renewed before each call, since a build in the previous step has
        // overwritten them.
        mark_maps();
        Work work = run();
        EXPECT_EQ(work.rgb_a_rows, s.rebuild_a ? host.edit.h : 0);
        EXPECT_EQ(map_a_rebuilt(), s.rebuild_a);
        EXPECT_EQ(map_b_rebuilt(), s.rebuild_b);
        // With current 5 and head_frame 2 the sum is 7, so nothing is converted. The cache still
        // describes frame 2, which lets the last step go back to it without a build.
        bool image_b_exists = host.edit.current + host.track[Track::head_frame] < 6;
        EXPECT_EQ(work.rgb_b_rows, image_b_exists ? host.edit.h : 0)
            << "image B is converted on every processed frame";
    }
}

TEST_F(Pipeline, EarlyExitsKeepTheCacheButNotThePreciseReset) {
    host.track[Track::head_frame] = 1;
    run();
    ASSERT_EQ(FrameCache.cached_frame, 0);
    // A show_background frame after switching precise_chroma: the reset has happened.
    host.check[Check::precise_chroma] = 1;
    host.check[Check::show_background] = 1;
    run();
    // The change of precise_chroma empties the cache before the show_background exit, and the new
    // setting is recorded at once. With -1 in both frame numbers, the next keyed frame has to
    // build both maps.
    EXPECT_EQ(FrameCache.cached_frame, -1);
    EXPECT_EQ(FrameCache.cached_head_frame, -1);
    EXPECT_EQ(FrameCache.cached_precise, 1);
}

TEST_F(Pipeline, BusyPipelineTurnsAwayCallsOnlyOnMultiThreadedHosts) {
    host.track[Track::head_frame] = 1;
    PipelineBusy = true;  // as if another thread were inside
    EXPECT_EQ(run().rgb_b_rows, host.edit.h) << "no multi-thread service: flag never tested";
    PipelineBusy = false;

    // The argument makes this host offer the multi-thread service, so its calls do test the flag.
    TestHost threaded(true);
    threaded.fill_frames(3, scene);
    threaded.track[Track::head_frame] = 1;
    PipelineBusy = true;
    int before = threaded.edit.yc2rgb_calls;
    EXPECT_EQ(threaded.run_frame(), threaded.frame_pixels(0));
    EXPECT_EQ(threaded.edit.yc2rgb_calls, before) << "turned away";
    PipelineBusy = false;
    threaded.run_frame();
    // Once the flag is clear the same host gets its frame processed, and the call gives the flag
    // back on its way out.
    EXPECT_GT(threaded.edit.yc2rgb_calls, before);
    EXPECT_FALSE(PipelineBusy.load());
}

// Frames the planes cannot hold pass unchanged and touch nothing.
TEST_F(Pipeline, FramesOutsideThePlanesPassUnchanged) {
    struct Geometry {
        int w, h, max_w;
    };
    // One step past the 2048 limit in each direction, then zero and negative sizes, and last a
    // stride of 7 that is shorter than the width of 8.
    const Geometry cases[] = {
        {2049, 4, 2049}, {4, 2049, 4}, {0, 4, 4}, {4, 0, 4}, {-1, 4, 4}, {8, 4, 7},
    };
    host.track[Track::head_frame] = 1;
    for (const Geometry& g : cases) {
        SCOPED_TRACE(testing::Message() << g.w << "x" << g.h << " stride " << g.max_w);
        // Zero and negative sizes still get a buffer of at least one pixel, so there is something
        // to compare after the call.
        int rows = g.h > 0 ? g.h : 1;
        int stride = g.max_w > 0 ? g.max_w : 1;
        std::vector<PIXEL_YC> edit(static_cast<size_t>(stride) * rows, PIXEL_YC{100, 5, -5});
        std::vector<PIXEL_YC> temp(edit.size(), PIXEL_YC{0, 0, 0});
        std::vector<PIXEL_YC> before = edit;
        FILTER_PROC_INFO info;
        std::memset(&info, 0, sizeof(info));
        info.ycp_edit = edit.data();
        info.ycp_temp = temp.data();
        info.w = g.w;
        info.h = g.h;
        info.max_w = g.max_w;
        info.max_h = rows;
        info.editp = &host.edit;
        int calls = host.edit.yc2rgb_calls;
        EXPECT_EQ(host.filter.func_proc(&host.filter, &info), TRUE);
        EXPECT_EQ(info.ycp_edit, edit.data());
        EXPECT_EQ(edit, before);
        EXPECT_EQ(host.edit.yc2rgb_calls, calls);
    }
}

TEST_F(Pipeline, LargestFrameIsAdmitted) {
    // A host of its own has fresh counters, so they can be compared with 2048 directly. The
    // fixture's reset left the cache empty, which is why image A is converted too.
    TestHost big;
    big.edit.w = big.edit.max_w = 2048;
    big.edit.h = big.edit.max_h = 2048;
    big.fill_frames(2, [](int x, int y, int) { return yc_of(x & 255, y & 255, 0); });
    big.track[Track::head_frame] = 1;
    big.run_frame();
    EXPECT_EQ(big.edit.yc2rgb_rows_into_rgbb, 2048);
    EXPECT_EQ(big.edit.yc2rgb_rows_into_rgba, 2048);
}

}  // namespace

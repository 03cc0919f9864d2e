// The split view's quadrants and the background view.
#include "engine/diagnostic_views.h"
#include "shell/work_buffers.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Draws the diagnostic views by calling the engine's functions directly, without func_proc, on
// sources whose pixels can be told apart by their values. The split-view tests call arrange first,
// then split_view_top_left while the edit buffer still holds image A, then split_view_finish,
// which fills the other quadrants and exchanges frame.edit with frame.temp. Pixels are read
// through frame.edit, so the checks see the result in whichever buffer holds it. A quadrant is
// half the frame in each direction and takes every second source pixel.
class Views : public ::testing::Test {
protected:
    // Runs func_init before the test body, and so before arrange writes into EdgePlanes.
    void SetUp() override { host.start(); }

    // Image A, image B and the three maps, each with its own recognisable values.
    void arrange(int w, int h, int max_w) {
        this->w = w;
        this->h = h;
        this->max_w = max_w;
        // One row more than h: a write just below the picture lands in memory that a test can
        // inspect, in temp as a change of the fill value -7.
        size_t n = static_cast<size_t>(max_w) * (h + 1);
        edit.assign(n, PIXEL_YC{0, 0, 0});
        temp.assign(n, PIXEL_YC{-7, -7, -7});
        image_b.assign(n, PIXEL_YC{0, 0, 0});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                edit[y * max_w + x] = PIXEL_YC{static_cast<short>(1000 + x), static_cast<short>(y), 1};
                image_b[y * max_w + x] = PIXEL_YC{static_cast<short>(2000 + x), static_cast<short>(y), 2};
                EdgePlanes[EDGE_MAP_A][y * MASK_STRIDE + x] = static_cast<unsigned char>(10 + x);
                EdgePlanes[EDGE_MAP_B][y * MASK_STRIDE + x] = static_cast<unsigned char>(100 + y);
                EdgePlanes[EDGE_INNER][y * MASK_STRIDE + x] =
                    static_cast<unsigned char>((x + y) & 1);
            }
        // The frame holds bare pointers. They are set again after assign, which may move the
        // storage, and because split_view_finish has exchanged them since the last call.
        frame = HostFrame{edit.data(), temp.data(), w, h, max_w};
    }
    PIXEL_YC out(int x, int y) const { return frame.edit[y * max_w + x]; }
    static PIXEL_YC grey(int v) { return yc_of(v & 255, v & 255, v & 255); }

    TestHost host;
    int w = 0, h = 0, max_w = 0;
    std::vector<PIXEL_YC> edit, temp, image_b;
    HostFrame frame;
};

TEST_F(Views, DefaultSelectionsShowInputsInnerEdgesAndOutput) {
    arrange(8, 6, 11);
    split_view_top_left(host.exfunc.rgb2yc, frame, 0);
    // Compositing would run here; mark the output so the last quadrant shows it.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) edit[y * max_w + x].cr = 99;
    split_view_finish(host.exfunc.rgb2yc, frame, image_b.data(), 0, 2);
    ASSERT_EQ(frame.edit, temp.data()) << "pointers exchanged";
    ASSERT_EQ(frame.temp, edit.data());
    // Quadrants of an 8 x 6 frame are 4 x 3, and cell (c, r) takes source pixel (2c, 2r): cell (1,
    // 2) of image A must be {1002, 4, 1}.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(testing::Message() << "cell " << c << "," << r);
            EXPECT_EQ(out(c, r), (PIXEL_YC{short(1000 + 2 * c), short(2 * r), 1}));  // image A
            EXPECT_EQ(out(4 + c, r), (PIXEL_YC{short(2000 + 2 * c), short(2 * r), 2}));  // B
            EXPECT_EQ(out(c, 3 + r), grey(((2 * c + 2 * r) & 1) * 128));  // inner edges
            // The top-left quadrant was drawn before cr became 99 and keeps cr 1; this one is
            // drawn by split_view_finish and must show the later value.
            EXPECT_EQ(out(4 + c, 3 + r), (PIXEL_YC{short(1000 + 2 * c), short(2 * r), 99}));
        }
}

TEST_F(Views, MapSelections) {
    struct Case {
        int sel1, sel2, sel3;
        int top_left_plane, top_right_plane, bottom_left_plane;  // -1: copied image
    };
    const Case cases[] = {
        {1, 1, 0, EDGE_MAP_A, EDGE_MAP_B, EDGE_MAP_A},
        {1, 0, 1, EDGE_MAP_A, -1, EDGE_MAP_B},
        {7, 5, 9, EDGE_MAP_A, EDGE_MAP_B, EDGE_INNER},  // any other value: the last item's kind
        {-1, -1, -1, EDGE_MAP_A, EDGE_MAP_B, EDGE_INNER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sel1 << " " << c.sel2 << " " << c.sel3);
        // Needed in each round: the previous one left frame.edit pointing to temp, already drawn
        // over.
        arrange(6, 4, 6);
        split_view_top_left(host.exfunc.rgb2yc, frame, c.sel1);
        split_view_finish(host.exfunc.rgb2yc, frame, image_b.data(), c.sel2, c.sel3);
        auto plane_grey = [&](int plane, int x, int y) {
            int v = EdgePlanes[plane][y * MASK_STRIDE + x];
            return grey(plane == EDGE_INNER ? v * 128 : v);
        };
        // A 6 x 4 frame has quadrants of 3 x 2, so (1, 1) takes source pixel (2, 2), where map A
        // holds 12 and map B 102.
        EXPECT_EQ(out(1, 1), plane_grey(c.top_left_plane, 2, 2));
        if (c.top_right_plane < 0)
            EXPECT_EQ(out(4, 1), image_b[2 * max_w + 2]);
        else
            EXPECT_EQ(out(4, 1), plane_grey(c.top_right_plane, 2, 2));
        // Cell (2, 1) of the bottom-left quadrant takes source pixel (4, 2): 14 in map A, 102 in
        // map B.
        EXPECT_EQ(out(2, 3), plane_grey(c.bottom_left_plane, 4, 2));
    }
}

TEST_F(Views, OddSizesLeaveTheLastRowAndColumnAlone) {
    arrange(7, 5, 7);
    split_view_top_left(host.exfunc.rgb2yc, frame, 0);
    split_view_finish(host.exfunc.rgb2yc, frame, image_b.data(), 0, 2);
    // Halving 7 x 5 rounds down to quadrants of 3 x 2, which cover 6 x 4. Column 6 and row 4 keep
    // what temp held before.
    for (int y = 0; y < 5; ++y) EXPECT_EQ(out(6, y), (PIXEL_YC{-7, -7, -7}));
    for (int x = 0; x < 7; ++x) EXPECT_EQ(out(x, 4), (PIXEL_YC{-7, -7, -7}));
}

TEST_F(Views, TinyFramesHaveEmptyQuadrantsButStillExchange) {
    for (int size : {1}) {
        // Width 1 halves to 0, so no cell is drawn, and all of temp, stride padding and spare row
        // included, must keep -7.
        arrange(size, 3, 2);
        split_view_top_left(host.exfunc.rgb2yc, frame, 1);
        split_view_finish(host.exfunc.rgb2yc, frame, image_b.data(), 1, 2);
        EXPECT_EQ(frame.edit, temp.data());
        for (const PIXEL_YC& p : temp) EXPECT_EQ(p, (PIXEL_YC{-7, -7, -7}));
    }
}

TEST_F(Views, BackgroundViewConvertsTheRgbPlaneRowByRow) {
    arrange(5, 3, 9);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            unsigned char* p = RgbB + y * RGB_STRIDE + 3 * x;
            p[0] = static_cast<unsigned char>(x * 50);  // b
            p[1] = static_cast<unsigned char>(y * 80);  // g
            p[2] = 7;                                   // r
        }
    int calls = host.edit.rgb2yc_calls;
    background_view(host.exfunc.rgb2yc, frame, RgbB);
    // The conversion service is called once for each of the 3 rows, not once per pixel.
    EXPECT_EQ(host.edit.rgb2yc_calls - calls, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(out(x, y), yc_of(7, static_cast<unsigned char>(y * 80),
                                       static_cast<unsigned char>(x * 50)));
    EXPECT_EQ(out(5, 0), (PIXEL_YC{0, 0, 0})) << "beyond w untouched";
}

}  // namespace

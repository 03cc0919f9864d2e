// Frames keyed end to end through the filter table.
#include "engine/pipeline.h"
#include "handwork/handwork_log.h"
#include "shell/parameters.h"
#include "shell/work_buffers.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

namespace {

const int W = 64, H = 48;

// A textured background; frame 0 holds a subject rectangle, frame 1 is the clean take.
bool in_subject(int x, int y) {
    return x >= 20 && x < 44 && y >= 12 && y < 40;
}
PIXEL_YC scene(int x, int y, int frame) {
    if (frame == 0 && in_subject(x, y)) return yc_of(230, 40, 30);
    return yc_of(static_cast<unsigned char>(60 + (x * 7 + y * 3) % 40),
                 static_cast<unsigned char>(90 + (x * 5) % 30), 70);
}
bool far_inside(int x, int y) {
    return x >= 26 && x < 38 && y >= 18 && y < 34;
}
// Cell (0, 0) is left out: the diagonal majority rule always makes it subject, since
// three of its diagonal neighbours lie outside the frame.
bool far_outside(int x, int y) {
    return (x < 12 || x >= 52 || y < 4 || y >= 46) && !(x == 0 && y == 0);
}

PIXEL_YC colour(int index) {
    return yc_of(index & 2 ? 255 : 0, index & 4 ? 255 : 0, index & 1 ? 255 : 0);
}

class Keying : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_pipeline_state();
        host.edit.w = W;
        host.edit.h = H;
        host.edit.max_w = W + 5;
        host.edit.max_h = H;
        host.fill_frames(2, scene);
        host.start();
        host.track[Track::head_frame] = 1;
        // At the default size every region of so small a frame counts as a grain.
        host.track[Track::grain_pixels] = 100;
    }
    PIXEL_YC at(const std::vector<PIXEL_YC>& out, int x, int y) { return out[y * W + x]; }
    TestHost host;
};

TEST_F(Keying, DefaultsTurnTheBackgroundBlueAndKeepTheSubject) {
    std::vector<PIXEL_YC> out = host.run_frame();
    std::vector<PIXEL_YC> in = host.frame_pixels(0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (far_outside(x, y)) {
                EXPECT_EQ(at(out, x, y), colour(1)) << x << "," << y;
            }
            if (far_inside(x, y)) {
                EXPECT_EQ(at(out, x, y), at(in, x, y)) << x << "," << y;
            }
        }
    // Nothing beyond the frame's width is touched.
    EXPECT_EQ(host.last_info.ycp_edit[W], host.edit.frames[0][W]);
}

TEST_F(Keying, MaskTypesAndColours) {
    struct Case {
        int mask_type, colour1, colour2;
        int subject;     // expected colour index, or -1 for the input pixel
        int background;  // likewise
    };
    const Case cases[] = {
        {1, 1, 1, -1, 1}, {1, 6, 3, -1, 6}, {2, 0, 5, 0, -1},
        {3, 0, 7, 7, 0},  {3, 4, 4, 4, 4},  {7, 2, 5, -1, 2},  // an unknown type acts as 1
        {1, 9, 1, -1, 1},                                      // only the three colour bits count
    };
    std::vector<PIXEL_YC> in = host.frame_pixels(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << c.mask_type << " colours " << c.colour1 << "/" << c.colour2);
        host.track[Track::mask_type] = c.mask_type;
        host.track[Track::mask_color1] = c.colour1;
        host.track[Track::mask_color2] = c.colour2;
        std::vector<PIXEL_YC> out = host.run_frame();
        PIXEL_YC subject = c.subject < 0 ? at(in, 30, 20) : colour(c.subject);
        PIXEL_YC background = c.background < 0 ? at(in, 3, 3) : colour(c.background);
        EXPECT_EQ(at(out, 30, 20), subject);
        EXPECT_EQ(at(out, 3, 3), background);
    }
}

TEST_F(Keying, HeadFrameZeroKeysTheWholeFrameAsBackground) {
    host.track[Track::head_frame] = 0;
    std::vector<PIXEL_YC> out = host.run_frame();
    for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], colour(1)) << i;
    EXPECT_EQ(out[0], host.frame_pixels(0)[0]) << "the corner cell is always subject";
}

TEST_F(Keying, PreciseChromaKeysTheSameScene) {
    host.check[Check::precise_chroma] = 1;
    std::vector<PIXEL_YC> out = host.run_frame();
    std::vector<PIXEL_YC> in = host.frame_pixels(0);
    EXPECT_EQ(at(out, 3, 3), colour(1));
    EXPECT_EQ(at(out, 30, 20), at(in, 30, 20));
}

TEST_F(Keying, BackgroundViewShowsImageBWhateverTheOtherSwitches) {
    host.check[Check::show_background] = 1;
    host.check[Check::debug_split] = 1;
    host.track[Track::mask_type] = 0;
    std::vector<PIXEL_YC> out = host.run_frame();
    std::vector<PIXEL_YC> b = host.frame_pixels(1);
    for (size_t i = 0; i < out.size(); ++i) {
        PIXEL rgb;
        test_yc_to_rgb(b[i], &rgb);
        PIXEL_YC expected;
        test_rgb_to_yc(rgb, &expected);
        ASSERT_EQ(out[i], expected) << i;
    }
    EXPECT_EQ(host.last_info.ycp_edit, host.edit_buffer.data()) << "no exchange";
}

TEST_F(Keying, SplitViewWithDefaultSelections) {
    host.check[Check::debug_split] = 1;
    std::vector<PIXEL_YC> out = host.run_frame();
    EXPECT_EQ(host.last_info.ycp_edit, host.temp_buffer.data());
    std::vector<PIXEL_YC> in = host.frame_pixels(0);
    std::vector<PIXEL_YC> b = host.frame_pixels(1);
    // Top left image A, top right image B (both bit-exact), bottom right the output.
    EXPECT_EQ(at(out, 15, 10), at(in, 30, 20));
    EXPECT_EQ(at(out, 32 + 15, 10), at(b, 30, 20));
    EXPECT_EQ(at(out, 32 + 15, 24 + 10), at(in, 30, 20));
    EXPECT_EQ(at(out, 32 + 1, 24 + 1), colour(1));
    // Bottom left: the inner edge map, only the grey levels 0 and 128.
    for (int y = 24; y < 48; ++y)
        for (int x = 0; x < 32; ++x) {
            PIXEL_YC p = at(out, x, y);
            EXPECT_TRUE(p == yc_of(0, 0, 0) || p == yc_of(128, 128, 128)) << x << "," << y;
        }
}

TEST_F(Keying, HandWorkHasTheLastWord) {
    // A background stamp inside the subject and a subject fill on the background.
    ASSERT_TRUE(append(HandWorkRecord{0, 0, 103, 30, 20}));
    ASSERT_TRUE(append(HandWorkRecord{0, 0, 1, 2, 2}));
    std::vector<PIXEL_YC> out = host.run_frame();
    std::vector<PIXEL_YC> in = host.frame_pixels(0);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) EXPECT_EQ(at(out, 30 + dx, 20 + dy), colour(1));
    EXPECT_EQ(at(out, 3, 3), at(in, 3, 3)) << "the background became subject";
    // On another frame the records are not in force.
    host.edit.current = 1;
    host.track[Track::head_frame] = 0;
    EXPECT_EQ(at(host.run_frame(), 3, 3), colour(1));
}

}  // namespace

// A re-key of the cached frame converts image B and keys it a band of rows at a time; it
// must give the frame a key from an empty cache gives, with either key, on a height that
// is no whole number of bands. A patch across the last two bands differs from the clean
// take by 12 levels per channel: subject at the first tolerance, background at the second.
TEST_F(Keying, ReKeyOfTheCachedFrameGivesTheFreshKey) {
    host.edit.h = 37;
    host.edit.max_h = 37;
    host.track[Track::grain_pixels] = 10;  // the patch is no grain
    host.fill_frames(2, scene);
    for (int y = 26; y < 37; ++y)
        for (int x = 0; x < 16; ++x) {
            host.set_frame_rgb(0, x, y, 112, 142, 112);
            host.set_frame_rgb(1, x, y, 100, 130, 100);
        }
    for (int precise = 0; precise <= 1; ++precise) {
        host.check[Check::precise_chroma] = precise;
        host.track[Track::chroma_width] = 5;
        const std::vector<PIXEL_YC> first = host.run_frame();  // fills the cache
        host.track[Track::chroma_width] = 100;
        const std::vector<PIXEL_YC> rekeyed = host.run_frame();
        forget_cached_frame();
        const std::vector<PIXEL_YC> fresh = host.run_frame();
        EXPECT_EQ(rekeyed, fresh) << "precise_chroma " << precise;
        EXPECT_NE(rekeyed, first) << "precise_chroma " << precise;
        EXPECT_EQ(at(fresh, 3, 36), colour(1)) << "precise_chroma " << precise;
    }
}

// A re-key keeps the inner edge map of the cached frame only while the settings it is
// built from stay: after a change of any of them on a re-key, the map and the frame are
// those from an empty cache, and the map differs from the one before the change.
TEST_F(Keying, ReKeyAfterAnInnerEdgeSettingRebuildsTheInnerMap) {
    struct Change {
        const char* name;
        bool is_check;
        int index;
        int value;
    };
    const Change changes[] = {
        {"edge_sens_upper", false, Track::edge_sens_upper, 250},
        {"edge_sens_lower", false, Track::edge_sens_lower, 250},
        {"edge_split_pct", false, Track::edge_split_pct, 0},
        {"edge_fill", false, Track::edge_fill, 0},
        {"despeckle_before_fill", true, Check::despeckle_before_fill, 0},
    };
    const auto inner_map = [] {
        std::vector<unsigned char> rows;
        for (int y = 0; y < H; ++y) {
            const unsigned char* row = EdgePlanes[EDGE_INNER] + y * MASK_STRIDE;
            rows.insert(rows.end(), row, row + W);
        }
        return rows;
    };
    host.track[Track::edge_sens_upper] = 1;
    host.track[Track::edge_sens_lower] = 200;
    for (const Change& c : changes) {
        reset_pipeline_state();
        int& setting = c.is_check ? host.check[c.index] : host.track[c.index];
        const int before = setting;
        host.run_frame();  // fills the cache
        const std::vector<unsigned char> first_map = inner_map();
        setting = c.value;
        const std::vector<PIXEL_YC> rekeyed = host.run_frame();
        const std::vector<unsigned char> rekeyed_map = inner_map();
        forget_cached_frame();
        const std::vector<PIXEL_YC> fresh = host.run_frame();
        setting = before;
        EXPECT_EQ(rekeyed, fresh) << c.name;
        EXPECT_EQ(rekeyed_map, inner_map()) << c.name;
        EXPECT_NE(rekeyed_map, first_map) << c.name << " leaves this map as it was";
    }
}

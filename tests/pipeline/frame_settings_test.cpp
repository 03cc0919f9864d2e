// The frame's settings map every track value the host hands over to one the stage
// treats the same way: each stage, given the raw value and given the mapped one, leaves
// the same planes and the same frame.
#include "engine/frame_settings.h"
#include "engine/colour_key.h"
#include "engine/compositing.h"
#include "engine/contour_rounding.h"
#include "engine/edge_completion.h"
#include "engine/inner_edges.h"
#include "shell/parameters.h"
#include "shell/work_buffers.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Checks read_frame_settings against the stages that use its results. For a list of ordinary and
// extreme track values, a stage runs once with the raw value and once with the mapped one, from
// the same prepared planes, and everything it leaves must match. A second test checks the ranges
// of the mapped values. The planes are global buffers that the stages change in place, so arrange
// has to refill them before every run.
const int W = 37;
const int H = 23;
// Wider than W, so each frame row ends in 41 - 37 = 4 padding pixels, which are compared along
// with the picture.
const int STRIDE = 41;

// Deterministic noise: runs of equal bytes, so that the stages meet regions and edges.
uint32_t next(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after very few steps (the lowest just alternates),
    // so they are dropped.
    return *state >> 8;
}

// Fills only the first bytes_per_row bytes of each of the H rows; the rest of the stride keeps
// what it held. A fixed seed gives the same plane every time, and a different seed for each plane
// keeps them from being copies of one another.
void scribble(unsigned char* plane, int stride, int bytes_per_row, uint32_t seed,
              unsigned char (*value)(uint32_t)) {
    uint32_t state = seed;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < bytes_per_row; ++x)
            plane[static_cast<size_t>(y) * stride + x] = value(next(&state));
}

// What a stage leaves: KeyMask, WorkMask, the inner edge map and the host's frame.
struct Outcome {
    // Whole strides are copied, including the columns beyond W.
    std::vector<unsigned char> key, work, inner;
    std::vector<PIXEL_YC> frame;
};

class FrameSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { host.start(); }

    // The same picture before every run.
    void arrange() {
        // Few distinct values, so that equal bytes and the largest differences are common.
        const auto extremes = [](uint32_t r) -> unsigned char {
            // The differences reach from 0 to 255, the full span of a byte, so thresholds at
            // either end of their range are put to the test.
            const unsigned char v[] = {0, 1, 90, 128, 254, 255};
            return v[(r >> 4) % 6];
        };
        scribble(RgbA, RGB_STRIDE, 3 * W, 1, extremes);
        scribble(RgbB, RGB_STRIDE, 3 * W, 2, extremes);
        scribble(EdgePlanes[EDGE_MAP_A], MASK_STRIDE, W, 3, extremes);
        scribble(EdgePlanes[EDGE_MAP_B], MASK_STRIDE, W, 4, extremes);
        scribble(EdgePlanes[EDGE_INNER], MASK_STRIDE, W, 5,
                 [](uint32_t r) -> unsigned char { return (r >> 5) % 4 == 0 ? 1 : 0; });
        scribble(KeyMask, MASK_STRIDE, W, 6, [](uint32_t r) -> unsigned char {
            return (r >> 6) % 3 == 0 ? KEY_SUBJECT : KEY_BACKGROUND;
        });
        // Not every stage writes WorkMask, so what an earlier run left in it would otherwise end
        // up in the comparison.
        std::memset(WorkMask, 0, BYTE_PLANE_BYTES);
        frame.assign(static_cast<size_t>(STRIDE) * H, PIXEL_YC{100, 10, -10});
    }

    Outcome run(const std::function<void(int)>& stage, int value) {
        // The order is fixed: refill, run the stage, then copy, because the next run overwrites
        // the same planes.
        arrange();
        stage(value);
        Outcome o;
        o.key.assign(KeyMask, KeyMask + static_cast<size_t>(H) * MASK_STRIDE);
        o.work.assign(WorkMask, WorkMask + static_cast<size_t>(H) * MASK_STRIDE);
        o.inner.assign(EdgePlanes[EDGE_INNER],
                       EdgePlanes[EDGE_INNER] + static_cast<size_t>(H) * MASK_STRIDE);
        o.frame = frame;
        return o;
    }

    // The settings of a frame whose track `track` holds `value`, the rest at defaults.
    FrameSettings settings_with(int track, int value) {
        // A copy, so that the host's defaults stay intact for the next value.
        std::vector<int> t = host.track;
        t[track] = value;
        return read_frame_settings(t.data(), host.check.data());
    }

    TestHost host;
    std::vector<PIXEL_YC> frame;
};

struct StageCase {
    const char* name;
    int track;
    // Names the field in which the mapped value of this track is found, so that one loop can serve
    // all the cases.
    int FrameSettings::*field;
    std::function<void(int)> stage;
};

TEST_F(FrameSettingsTest, EveryValueActsAsItsMappedValue) {
    std::vector<PIXEL_YC>* out = &frame;
    const RgbToYc rgb2yc = host.exfunc.rgb2yc;
    // Each stage takes the tested value in one argument and fixed values in the others. The split
    // case uses sensitivities 250 and 1, which give the far apart thresholds 5 and 254, so that a
    // split in another row shows in the map.
    const StageCase cases[] = {
        {"chroma_width, RGB box", Track::chroma_width, &FrameSettings::chroma_width,
         [](int v) { rgb_box_key(W, H, v); }},
        {"edge_sens_upper", Track::edge_sens_upper, &FrameSettings::edge_sens_upper,
         [](int v) { build_inner_edge_map(W, H, v, 200, 50); }},
        {"edge_sens_lower", Track::edge_sens_lower, &FrameSettings::edge_sens_lower,
         [](int v) { build_inner_edge_map(W, H, 225, v, 50); }},
        {"edge_split_pct", Track::edge_split_pct, &FrameSettings::edge_split_pct,
         [](int v) { build_inner_edge_map(W, H, 250, 1, v); }},
        {"edge_fill", Track::edge_fill, &FrameSettings::edge_fill,
         [](int v) { complete_edges(W, H, v); }},
        {"round_strength", Track::round_strength, &FrameSettings::round_strength,
         [](int v) { round_contours(W, H, v); }},
        {"mask_type", Track::mask_type, &FrameSettings::mask_type,
         [out](int v) {
             // Both colours differ from each other and from the frame's fill of {100, 10, -10}, so
             // the output tells which of the three a mask type chose.
             const PIXEL_YC a = {1000, 100, -100}, b = {3000, -50, 50};
             compose_output(out->data(), STRIDE, W, H, v, a, b);
         }},
        {"mask_color1", Track::mask_color1, &FrameSettings::mask_color1,
         [out, rgb2yc](int v) {
             // Mask type 3 paints background and subject alike, colour 1 on the background and
             // colour 2 on the subject. The other colour is held at zero, so only the tested one
             // can change the frame.
             const PIXEL_YC c = make_mask_colour(rgb2yc, v);
             compose_output(out->data(), STRIDE, W, H, 3, c, PIXEL_YC{0, 0, 0});
         }},
        {"mask_color2", Track::mask_color2, &FrameSettings::mask_color2,
         [out, rgb2yc](int v) {
             const PIXEL_YC c = make_mask_colour(rgb2yc, v);
             compose_output(out->data(), STRIDE, W, H, 3, PIXEL_YC{0, 0, 0}, c);
         }},
    };
    // The values lie on both sides of the range ends: -1 and 0, 2 to 4 for the fill and the mask
    // type, 99 to 101 for the percentage, 255 to 257 for widths and sensitivities. The two int
    // limits would expose arithmetic that overflows.
    const int values[] = {INT_MIN, -100000, -257, -256, -3,  -1,  0,   1,   2,    3,     4,      7,
                          8,       13,      99,   100,  101, 255, 256, 257, 1000, 65536, INT_MAX};
    for (const StageCase& c : cases)
        for (int raw : values) {
            // A chroma_width of 1000, for example, maps to 255 at most, and the key must come out
            // the same for both.
            const int mapped = settings_with(c.track, raw).*c.field;
            SCOPED_TRACE(testing::Message() << c.name << " " << raw << " -> " << mapped);
            const Outcome as_given = run(c.stage, raw);
            const Outcome as_mapped = run(c.stage, mapped);
            EXPECT_EQ(as_given.key, as_mapped.key);
            EXPECT_EQ(as_given.work, as_mapped.work);
            EXPECT_EQ(as_given.inner, as_mapped.inner);
            EXPECT_TRUE(as_given.frame == as_mapped.frame);
        }
}

TEST_F(FrameSettingsTest, MappedValuesLieInTheRangesTheStagesDocument) {
    for (int raw : {INT_MIN, -1, 0, 1, 2, 3, 4, 100, 256, 257, INT_MAX}) {
        SCOPED_TRACE(raw);
        std::vector<int> t(host.track);
        // All tracks take the raw value at once, while the checks stay at their defaults.
        for (int& v : t) v = raw;
        const FrameSettings s = read_frame_settings(t.data(), host.check.data());
        EXPECT_GE(s.chroma_width, -1);
        EXPECT_LE(s.chroma_width, 255);
        for (int v : {s.edge_sens_upper, s.edge_sens_lower}) {
            EXPECT_GE(v, 0);
            // The threshold is 255 less the sensitivity: 0 gives 255, and 256 gives -1, which lies
            // below every difference. That is why the range ends at 256 and not at 255.
            EXPECT_LE(v, 256);
        }
        EXPECT_GE(s.edge_split_pct, 0);
        EXPECT_LE(s.edge_split_pct, 100);
        EXPECT_GE(s.edge_fill, 0);
        EXPECT_LE(s.edge_fill, 2);
        EXPECT_GE(s.round_strength, 1);
        EXPECT_GE(s.mask_type, 0);
        EXPECT_LE(s.mask_type, 3);
        EXPECT_GE(s.grain_limit, 0);
        // 4194304 is 2048 * 2048, the number of cells in the largest frame the pipeline admits.
        EXPECT_LE(s.grain_limit, 4194304);
        EXPECT_EQ(s.head_frame, raw);  // the pipeline forms current + head_frame in 64 bits
    }
    // The L*a*b* key takes its width as given.
    std::vector<int> t(host.track), c(host.check);
    t[Track::chroma_width] = -700;
    // This check decides which range applies: without it, the same -700 would come back as no less
    // than -1.
    c[Check::precise_chroma] = 1;
    EXPECT_EQ(read_frame_settings(t.data(), c.data()).chroma_width, -700);
    // A check value other than 0 and 1 switches its stage on, and the cache keys on it.
    c[Check::precise_chroma] = 2;
    EXPECT_TRUE(read_frame_settings(t.data(), c.data()).precise_chroma);
    EXPECT_EQ(read_frame_settings(t.data(), c.data()).cache_precise, 2);
}

}  // namespace

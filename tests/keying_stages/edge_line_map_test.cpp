// Edge line maps: the border rule of edge_line_map.h, the exhaustive magnitude of every
// gradient pair, small frames, and the fast build against the plain one on random and
// adversarial pictures at all sizes, reading and writing nothing outside the frame.
#include "engine/edge_line_map.h"

#include "tests/keying_stages/fixture.h"

#include <cmath>
#include <functional>

namespace {

using Channel = std::function<int(int x, int y, int c)>;
using Expected = std::function<int(int x, int y)>;

// The buffers are allocated once per suite, so bytes written by one test are still there in the
// next. A test must fill every plane whose contents its result depends on before it calls the
// engine.
class EdgeLineMapTest : public WorkBuffersTest {
  protected:
    // RgbA <- the picture over a w x h frame; everything outside it `outside`.
    static void draw_rgb(int w, int h, const Channel& value, unsigned char outside = 0) {
        // Filling the whole plane first removes what an earlier, larger picture left, so the bytes
        // beyond the frame have a known value.
        std::memset(RgbA, outside, RGB_PLANE_BYTES);
        // The picture is asked for row by row, then by column, then by channel. Pictures that draw
        // from a generator depend on this order; another loop order would give other pixels for
        // the same seed.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    RgbA[y * RGB_STRIDE + 3 * x + c] = static_cast<unsigned char>(value(x, y, c));
    }

    static unsigned char map(int x, int y) { return EdgePlanes[EDGE_MAP_A][y * MASK_STRIDE + x]; }

    // Returns an empty string when the map agrees. Text stops growing once it holds 200
    // characters, though the scan goes on. A differing pixel asks for its expected value twice, so
    // the function passed in must have no side effects.
    static std::string map_difference(int w, int h, const Expected& expected) {
        std::string out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (map(x, y) != expected(x, y) && out.size() < 200)
                    out += "(" + std::to_string(x) + "," + std::to_string(y) + ") " +
                           std::to_string(map(x, y)) + " not " + std::to_string(expected(x, y)) +
                           "; ";
        return out;
    }
};

struct BorderCase {
    const char* name;
    int w;
    int h;
    Channel picture;
    // A negative result marks a pixel whose value the case leaves open.
    Expected expected;
};

TEST_F(EdgeLineMapTest, DescribedBorderCases) {
    // These two must stay compile-time constants: the lambdas below have no capture and can use w
    // and h only for that reason.
    const int w = 12;
    const int h = 9;
    // The Sobel weights 1, 2, 1 add up to 4, so a straight step of 10 gives 40, on both sides of
    // the step because each pixel compares its two neighbours. A step of 50 gives 200, and 64
    // gives 256, stored as 255. At the border a missing neighbour is replaced by the border pixel
    // itself, so column 0 still sees 4 * (30 - 20) = 40.
    const BorderCase cases[] = {
        {"constant channels", w, h, [](int, int, int c) { return 40 + 50 * c; },
         [](int, int) { return 0; }},
        {"vertical step 10 at k=5", w, h,
         [](int x, int, int c) { return c == 0 && x >= 5 ? 110 : 100; },
         [](int x, int) { return x == 4 || x == 5 ? 40 : 0; }},
        {"vertical step 64 clamps", w, h,
         [](int x, int, int c) { return c == 2 && x >= 5 ? 164 : 100; },
         [](int x, int) { return x == 4 || x == 5 ? 255 : 0; }},
        {"step between columns 0 and 1", w, h, [](int x, int, int) { return x >= 1 ? 30 : 20; },
         [](int x, int) { return x <= 1 ? 40 : 0; }},
        {"step between columns w-2 and w-1", w, h,
         [](int x, int, int) { return x == w - 1 ? 30 : 20; },
         [](int x, int) { return x >= w - 2 ? 40 : 0; }},
        {"step between rows 0 and 1", w, h, [](int, int y, int) { return y >= 1 ? 30 : 20; },
         [](int, int y) { return y <= 1 ? 40 : 0; }},
        {"step between rows h-2 and h-1", w, h,
         [](int, int y, int) { return y == h - 1 ? 30 : 20; },
         [](int, int y) { return y >= h - 2 ? 40 : 0; }},
        {"green alone changes", w, h,
         [](int x, int, int c) { return c == 1 ? (x >= 6 ? 50 : 0) : 77; },
         [](int x, int) { return x == 5 || x == 6 ? 200 : 0; }},
        // Pixel (1, 1) sees gx = gy = 765: magnitude 1081, stored as 255.
        {"bright corner", 4, 4,
         [](int x, int y, int) { return (x >= 2 && y >= 1) || (x >= 1 && y >= 2) ? 255 : 0; },
         [](int x, int y) { return x == 1 && y == 1 ? 255 : -1; }},
    };
    for (const BorderCase& c : cases) {
        draw_rgb(c.w, c.h, c.picture);
        build_edge_line_map(c.w, c.h, RgbA, EDGE_MAP_A);
        // Where the case leaves a pixel open, the map's own value is handed back so that the
        // comparison passes. In the bright corner case this leaves (1, 1) as the one pixel that is
        // checked.
        const Expected only_defined = [&](int x, int y) {
            const int e = c.expected(x, y);
            return e < 0 ? static_cast<int>(map(x, y)) : e;
        };
        EXPECT_EQ(map_difference(c.w, c.h, only_defined), "") << c.name;
    }
}

TEST_F(EdgeLineMapTest, MagnitudeOfEveryGradientPair) {
    // On a 3 x 3 plane with rows (0 0 0), (0 0 p), (0 q r) the centre sees gx = 2p + r and
    // gy = 2q + r: every pair of equal parity (the only pairs that occur) from 0 to 255,
    // i.e. every sum of squares below 65536, and some beyond.
    unsigned char* src = EdgePlanes[EDGE_CHANNEL_B];
    unsigned char* dst = EdgePlanes[EDGE_SOBEL_TEMP];
    // Six of the nine cells stay 0 for the whole test; the loops rewrite only the three that carry
    // p, q and r.
    std::memset(src, 0, 3 * MASK_STRIDE);
    int wrong = 0;
    // r sets the parity of both gradients: 0 gives the even pairs and 1 the odd ones.
    for (int r = 0; r <= 1; ++r)
        for (int p = 0; p <= 255; ++p)
            for (int q = 0; q <= 255; ++q) {
                // With r = 1 the values stop at 254, so the largest odd gradient is 509, while the
                // largest even one is 510.
                if (r == 1 && (p == 255 || q == 255)) continue;
                src[MASK_STRIDE + 2] = static_cast<unsigned char>(p);
                src[2 * MASK_STRIDE + 1] = static_cast<unsigned char>(q);
                src[2 * MASK_STRIDE + 2] = static_cast<unsigned char>(r);
                sobel_magnitude(src, dst, 3, 3);
                const long gx = 2 * p + r;
                const long gy = 2 * q + r;
                // Counting up in integers gives the root rounded down without any floating point.
                // For p = q = 1 and r = 0 both gradients are 2, the sum of squares is 8 and m
                // stops at 2.
                long m = 0;
                while ((m + 1) * (m + 1) <= gx * gx + gy * gy) ++m;
                // Only the centre is compared; the other eight pixels follow the border rule,
                // which other tests cover. Mismatches are counted, so a broken table gives one
                // failure and not up to 130561.
                if (dst[MASK_STRIDE + 1] != (m > 255 ? 255 : m)) ++wrong;
            }
    EXPECT_EQ(wrong, 0);
}

TEST_F(EdgeLineMapTest, SmallFramesRepeatTheirOnlyRowOrColumn) {
    // A one-row frame is its own upper and lower row (gy = 0); a one-column frame is its
    // own left and right neighbour (gx = 0). Columns otherwise follow the usual rule.
    for (FrameSize s : {FrameSize{1, 1}, FrameSize{1, 2}, FrameSize{1, 9}, FrameSize{2, 1},
                        FrameSize{9, 1}, FrameSize{2048, 1}, FrameSize{1, 2048}}) {
        Random random(static_cast<uint32_t>(s.w + 3 * s.h));
        draw_rgb(
            s.w, s.h, [&](int, int, int) { return random.below(256); }, 99);
        // The map is filled with 7 so that a write outside the frame shows up in the check at the
        // end of the loop.
        std::memset(EdgePlanes[EDGE_MAP_A], 7, BYTE_PLANE_BYTES);
        build_edge_line_map(s.w, s.h, RgbA, EDGE_MAP_A);
        // Coordinates are clamped into the frame. In a one-row frame y - 1 and y + 1 both become
        // row 0, so the two halves of gy cancel; a one-column frame cancels gx in the same way.
        auto at = [&](int x, int y, int c) {
            x = x < 0 ? 0 : (x >= s.w ? s.w - 1 : x);
            y = y < 0 ? 0 : (y >= s.h ? s.h - 1 : y);
            return static_cast<int>(RgbA[y * RGB_STRIDE + 3 * x + c]);
        };
        auto magnitude = [&](int x, int y) {
            // The last column takes the result of the column before it instead of using a clamped
            // right neighbour: in a 9 x 1 frame, column 8 repeats column 7. A one-column frame has
            // no such column, hence the width test.
            if (s.w >= 2 && x == s.w - 1) x = s.w - 2;
            // The channels are not added up; the strongest of the three decides the pixel.
            int best = 0;
            for (int c = 0; c < 3; ++c) {
                const int gx = (at(x + 1, y - 1, c) - at(x - 1, y - 1, c)) +
                               2 * (at(x + 1, y, c) - at(x - 1, y, c)) +
                               (at(x + 1, y + 1, c) - at(x - 1, y + 1, c));
                const int gy = (at(x - 1, y + 1, c) + 2 * at(x, y + 1, c) + at(x + 1, y + 1, c)) -
                               (at(x - 1, y - 1, c) + 2 * at(x, y - 1, c) + at(x + 1, y - 1, c));
                // Each gradient is at most 1020 in size, so the sum of squares is at most 2080800
                // and fits an int. The cast rounds the root down.
                const int m = static_cast<int>(std::sqrt(static_cast<double>(gx * gx + gy * gy)));
                best = std::max(best, std::min(m, 255));
            }
            return best;
        };
        EXPECT_EQ(map_difference(s.w, s.h, magnitude), "") << size_name(s);
        EXPECT_TRUE(untouched_outside(EdgePlanes[EDGE_MAP_A], s.w, s.h, 7)) << size_name(s);
    }
}

TEST_F(EdgeLineMapTest, EmptyFrameWritesNothing) {
    std::memset(EdgePlanes[EDGE_MAP_A], 7, BYTE_PLANE_BYTES);
    build_edge_line_map(0, 5, RgbA, EDGE_MAP_A);
    build_edge_line_map(5, 0, RgbA, EDGE_MAP_A);
    sobel_magnitude(EdgePlanes[EDGE_CHANNEL_B], EdgePlanes[EDGE_MAP_A], 0, 0);
    // A size of 0 x 0 makes the helper check every cell of the plane, so a single byte written by
    // one of the three calls fails the test.
    EXPECT_TRUE(untouched_outside(EdgePlanes[EDGE_MAP_A], 0, 0, 7));
}

enum class Picture { random, high_contrast, checkerboard, stripes, gradient, noise_on_flat };

// Only random, high_contrast and noise_on_flat advance the generator; the other pictures depend on
// position and channel alone.
int picture_value(Picture p, int x, int y, int c, Random& random) {
    switch (p) {
        case Picture::random:
            return random.below(256);
        case Picture::high_contrast:
            return random.below(2) ? 255 : 0;
        // Neighbours on opposite sides of an inner pixel are equal here, so its gradients are 0
        // although adjacent pixels differ by 255. A wrong neighbour offset turns that 0 into a
        // large value.
        case Picture::checkerboard:
            return ((x + y + c) & 1) ? 255 : 0;
        // Stripes are 1, 2 and 3 pixels wide in channels 0, 1 and 2, so the channels disagree
        // about where the edges are.
        case Picture::stripes:
            return (x / (c + 1)) % 2 ? 200 : 10;
        // The mask wraps the ramp, which adds sharp jumps to the gentle slope: in row 0 of channel
        // 0, column 36 holds 252 and column 37 holds 3.
        case Picture::gradient:
            return (x * 7 + y * 3 + c * 50) & 255;
        case Picture::noise_on_flat:
            return 128 + random.below(9) - 4;
    }
    return 0;
}

TEST_F(EdgeLineMapTest, MatchesPlainBuildEverywhere) {
    const Picture pictures[] = {Picture::random,  Picture::high_contrast, Picture::checkerboard,
                                Picture::stripes, Picture::gradient,      Picture::noise_on_flat};
    for (FrameSize s : all_sizes()) {
        // Frames one pixel wide or high are left to the small-frame test, which computes its own
        // expected values.
        if (s.w < 2 || s.h < 2) continue;
        for (Picture p : pictures) {
            // Of the listed sizes only 2048 x 2048 passes this limit; it runs with two pictures to
            // keep the test short.
            if (s.w * s.h > 1000000 && p != Picture::random && p != Picture::high_contrast)
                continue;
            Random random(static_cast<uint32_t>(s.w * 13 + s.h + static_cast<int>(p)));
            // Outside the frame a pattern that would change the map if it were read.
            draw_rgb(
                s.w, s.h, [&](int x, int y, int c) { return picture_value(p, x, y, c, random); },
                0xA5);
            // The plain build gets a copy of the whole plane, including the pattern outside the
            // frame, so both builds start from the same bytes.
            const reference::Plane rgb = take(RgbA, RGB_PLANE_BYTES);
            reference::Plane scratch = reference::byte_plane();
            reference::Plane expected = reference::byte_plane(7);
            reference::Plane plane4 = reference::byte_plane();
            reference::build_edge_line_map(rgb, scratch, expected, plane4, s.w, s.h);
            // The fill values are set again for each picture, because the checks below compare
            // whole planes against them.
            std::memset(EdgePlanes[EDGE_CHANNEL_A], 9, BYTE_PLANE_BYTES);
            std::memset(EdgePlanes[EDGE_MAP_A], 7, BYTE_PLANE_BYTES);
            std::memset(EdgePlanes[EDGE_SOBEL_TEMP], 9, BYTE_PLANE_BYTES);
            build_edge_line_map(s.w, s.h, RgbA, EDGE_MAP_A);
            EXPECT_EQ(byte_plane_difference(expected, EdgePlanes[EDGE_MAP_A], s.w, s.h), "")
                << size_name(s) << " picture " << static_cast<int>(p);
            EXPECT_TRUE(untouched_outside(EdgePlanes[EDGE_MAP_A], s.w, s.h, 7)) << size_name(s);
            // The build needs no copies: the scratch plane and plane 4 keep their bytes.
            EXPECT_TRUE(untouched_outside(EdgePlanes[EDGE_CHANNEL_A], 0, 0, 9));
            EXPECT_TRUE(untouched_outside(EdgePlanes[EDGE_SOBEL_TEMP], 0, 0, 9));
        }
    }
}

TEST_F(EdgeLineMapTest, SobelMatchesPlainOperator) {
    for (FrameSize s : all_sizes()) {
        if (s.w < 2 || s.h < 2) continue;
        for (Picture p : {Picture::random, Picture::high_contrast, Picture::checkerboard}) {
            Random random(static_cast<uint32_t>(s.w + 17 * s.h + static_cast<int>(p)));
            // Cells outside the frame hold 0x5A, and put copies them along, so an operator that
            // reads past the edge is likely to differ from the plain one.
            reference::Plane src = reference::byte_plane(0x5A);
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    src[y * MASK_STRIDE + x] =
                        static_cast<unsigned char>(picture_value(p, x, y, 0, random));
            reference::Plane expected = reference::byte_plane(7);
            reference::sobel_magnitude(src, expected, s.w, s.h);
            put(EdgePlanes[EDGE_CHANNEL_B], src);
            std::memset(EdgePlanes[EDGE_SOBEL_TEMP], 7, BYTE_PLANE_BYTES);
            sobel_magnitude(EdgePlanes[EDGE_CHANNEL_B], EdgePlanes[EDGE_SOBEL_TEMP], s.w, s.h);
            EXPECT_EQ(byte_plane_difference(expected, EdgePlanes[EDGE_SOBEL_TEMP], s.w, s.h), "")
                << size_name(s);
            EXPECT_TRUE(untouched_outside(EdgePlanes[EDGE_SOBEL_TEMP], s.w, s.h, 7))
                << size_name(s);
        }
    }
}

}  // namespace

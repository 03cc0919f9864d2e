// The colour-difference keys: the box key's tolerance, the L*a*b* reference values,
// the exactness of the fast L*a*b* decision against the plain formula (random,
// realistic, near-threshold and large inputs) and the cells written. The cube roots
// behind it are checked over every colour in lab_power_test.cpp.
#include "engine/colour_key.h"

#include "tests/keying_stages/fixture.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace {

class ColourKeyTest : public WorkBuffersTest {
  protected:
    // Pixel (x, y) of RgbA / RgbB.
    static unsigned char* pixel_a(int x, int y) { return RgbA + y * RGB_STRIDE + 3 * x; }
    static unsigned char* pixel_b(int x, int y) { return RgbB + y * RGB_STRIDE + 3 * x; }
    static void set(unsigned char* p, int b, int g, int r) {
        p[0] = static_cast<unsigned char>(b);
        p[1] = static_cast<unsigned char>(g);
        p[2] = static_cast<unsigned char>(r);
    }
    static unsigned char mask(int x, int y) { return KeyMask[y * MASK_STRIDE + x]; }
    // Channel c of pixel (x, y): `base` in B, and in A base moved by up to `reach` either
    // way, kept to a byte.
    static void set_near_channel(int x, int y, int c, int base, int reach, Random& random) {
        const int v = base + random.below(2 * reach + 1) - reach;
        pixel_b(x, y)[c] = static_cast<unsigned char>(base);
        pixel_a(x, y)[c] = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }

    // A one-pixel frame pair, keyed by `key`; returns the mask value.
    template <typename Key>
    static unsigned char key_pair(Key key, const int a[3], const int b[3], int chroma_width) {
        set(pixel_a(0, 0), a[0], a[1], a[2]);
        set(pixel_b(0, 0), b[0], b[1], b[2]);
        KeyMask[0] = 9;
        key(1, 1, chroma_width);
        return KeyMask[0];
    }

    // Keys a w x h frame with the fast L*a*b* key and the plain formula and compares.
    static void expect_lab_matches_reference(int w, int h, int chroma_width, const char* what) {
        const reference::Plane a = take(RgbA, RGB_PLANE_BYTES);
        const reference::Plane b = take(RgbB, RGB_PLANE_BYTES);
        reference::Plane expected = reference::byte_plane();
        reference::lab_distance_key(a, b, expected, w, h, chroma_width);
        lab_distance_key(w, h, chroma_width);
        EXPECT_EQ(byte_plane_difference(expected, KeyMask, w, h), "")
            << what << " " << w << "x" << h << " chroma_width " << chroma_width;
    }
};

// ---- rgb_box_key ----------------------------------------------------------------------

struct BoxCase {
    int a[3];
    int b[3];
    int chroma_width;
    unsigned char expected;
};

TEST_F(ColourKeyTest, BoxKeyToleranceIsInclusivePerChannel) {
    const BoxCase cases[] = {
        {{10, 20, 30}, {10, 20, 30}, 0, 2},    // equal in all channels, tolerance 0
        {{10, 20, 30}, {11, 20, 30}, 0, 0},    // one level apart, tolerance 0
        {{0, 0, 0}, {255, 255, 255}, 255, 2},  // tolerance 255 matches everything
        {{0, 0, 0}, {255, 0, 0}, 254, 0},
        {{100, 100, 100}, {180, 100, 100}, 80, 2},  // difference equal to the tolerance
        {{100, 100, 100}, {181, 100, 100}, 80, 0},  // one more
        {{100, 100, 100}, {100, 19, 100}, 80, 0},   // green alone, below
        {{100, 100, 100}, {100, 100, 181}, 80, 0},  // red alone
        {{100, 100, 100}, {20, 180, 20}, 80, 2},    // all at the limit, both signs
        {{7, 8, 9}, {9, 8, 7}, 1, 0},
        {{7, 8, 9}, {9, 8, 7}, 2, 2},
    };
    for (const BoxCase& c : cases)
        EXPECT_EQ(key_pair(rgb_box_key, c.a, c.b, c.chroma_width), c.expected)
            << c.a[0] << "," << c.a[1] << "," << c.a[2] << " vs " << c.b[0] << "," << c.b[1] << ","
            << c.b[2] << " at " << c.chroma_width;
}

TEST_F(ColourKeyTest, BoxKeyOutOfRangeTolerance) {
    // Below 0 nothing matches, above 255 everything does (the formula's own outcome).
    const int same[3] = {5, 5, 5};
    const int far[3] = {0, 255, 0};
    EXPECT_EQ(key_pair(rgb_box_key, same, same, -1), 0);
    EXPECT_EQ(key_pair(rgb_box_key, same, far, 256), 2);
    EXPECT_EQ(key_pair(rgb_box_key, same, far, 100000), 2);
}

TEST_F(ColourKeyTest, BoxKeyMatchesReferenceAtAllSizes) {
    for (FrameSize s : all_sizes()) {
        Random random(static_cast<uint32_t>(s.w * 31 + s.h));
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int base = random.below(256);
                    pixel_b(x, y)[c] = static_cast<unsigned char>(base);
                    const int d =
                        random.below(2) ? random.below(256) : base + random.below(61) - 30;
                    pixel_a(x, y)[c] = static_cast<unsigned char>(d < 0 ? 0 : (d > 255 ? 255 : d));
                }
        // An inner edge map of set cells of any value, for the key with the overlay.
        const unsigned char edge_values[] = {0, 0, 0, 1, 9, 255};
        reference::Plane inner = reference::byte_plane(0x33);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) inner[y * MASK_STRIDE + x] = edge_values[random.below(6)];
        put(EdgePlanes[EDGE_INNER], inner);
        const reference::Plane a = take(RgbA, RGB_PLANE_BYTES);
        const reference::Plane b = take(RgbB, RGB_PLANE_BYTES);
        for (int chroma_width : {-1, 0, 1, 17, 80, 254, 255, 256}) {
            std::memset(KeyMask, 7, BYTE_PLANE_BYTES);
            reference::Plane expected = reference::byte_plane(7);
            reference::rgb_box_key(a, b, expected, s.w, s.h, chroma_width);
            rgb_box_key(s.w, s.h, chroma_width);
            EXPECT_EQ(byte_plane_difference(expected, KeyMask, s.w, s.h), "")
                << size_name(s) << " chroma_width " << chroma_width;
            EXPECT_TRUE(untouched_outside(KeyMask, s.w, s.h, 7)) << size_name(s);

            // The key with the overlay in its pass: as the key followed by the overlay.
            std::memset(KeyMask, 7, BYTE_PLANE_BYTES);
            reference::overlay_inner_edges(inner, expected, s.w, s.h);
            rgb_box_key_overlay_rows(s.w, 0, s.h, chroma_width);
            EXPECT_EQ(byte_plane_difference(expected, KeyMask, s.w, s.h), "")
                << size_name(s) << " chroma_width " << chroma_width << " with the overlay";
            EXPECT_TRUE(untouched_outside(KeyMask, s.w, s.h, 7)) << size_name(s);
        }
    }
}

// ---- lab_distance_key: the formula ---------------------------------------------------------

TEST_F(ColourKeyTest, LabReferenceValues) {
    const LabColour black = lab_of_colour(0, 0, 0);
    EXPECT_NEAR(black.l, 31.94, 0.005);
    EXPECT_NEAR(black.a, 0.0041, 0.00005);
    EXPECT_NEAR(black.b, 0.0037, 0.00005);
    const LabColour white = lab_of_colour(255, 255, 255);
    EXPECT_NEAR(white.l, 100, 1e-9);
    EXPECT_NEAR(white.a, 0.0098, 0.00005);
    EXPECT_NEAR(white.b, 0.0089, 0.00005);
    const unsigned char k[3] = {0, 0, 0};
    const unsigned char w[3] = {255, 255, 255};
    EXPECT_NEAR(reference::lab_distance_squared(k, w), 4632.1, 0.05);
    const unsigned char grey[3] = {100, 100, 100};
    const unsigned char bluer[3] = {110, 100, 100};
    EXPECT_NEAR(reference::lab_distance_squared(grey, bluer), 11.69, 0.005);
    // The stage's own formula and the reference agree on every colour they share.
    for (int v = 0; v < 256; v += 5) {
        const LabColour mine = lab_of_colour(v, 255 - v, (v * 7) & 255);
        const reference::Lab plain = reference::lab(v, 255 - v, (v * 7) & 255);
        EXPECT_EQ(mine.l, plain.l);
        EXPECT_EQ(mine.a, plain.a);
        EXPECT_EQ(mine.b, plain.b);
    }
}

struct LabCase {
    int a[3];
    int b[3];
    int chroma_width;
    unsigned char expected;
};

TEST_F(ColourKeyTest, LabKeyThresholds) {
    const LabCase cases[] = {
        {{100, 100, 100}, {110, 100, 100}, 35, 2},  // d^2 11.69 <= 12.25
        {{100, 100, 100}, {110, 100, 100}, 34, 0},  // d^2 11.69 > 11.56
        {{7, 0, 0}, {8, 0, 0}, 0, 2},               // one lifted value
        {{0, 21, 0}, {0, 22, 0}, 0, 2},
        {{0, 0, 35}, {0, 0, 36}, 0, 2},
        {{8, 0, 0}, {9, 0, 0}, 0, 0},
        {{0, 0, 0}, {255, 255, 255}, 255, 0},  // d^2 4632 > 650.25
        {{42, 42, 42}, {42, 42, 42}, 0, 2},    // identical colours always match
        {{200, 10, 90}, {200, 10, 90}, 0, 2},
    };
    for (const LabCase& c : cases)
        EXPECT_EQ(key_pair(lab_distance_key, c.a, c.b, c.chroma_width), c.expected)
            << c.a[0] << "," << c.a[1] << "," << c.a[2] << " vs " << c.b[0] << "," << c.b[1] << ","
            << c.b[2] << " at " << c.chroma_width;
}

TEST_F(ColourKeyTest, KeysWriteOnlyTheFrame) {
    for (FrameSize s :
         {FrameSize{0, 5}, FrameSize{5, 0}, FrameSize{1, 1}, FrameSize{3, 2}, FrameSize{2047, 3}}) {
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < MAX_FRAME_W; ++x) set(pixel_a(x, y), x & 255, y, 9);
        std::memset(KeyMask, 5, BYTE_PLANE_BYTES);
        rgb_box_key(s.w, s.h, 80);
        EXPECT_TRUE(untouched_outside(KeyMask, s.w, s.h, 5)) << "box " << size_name(s);
        std::memset(KeyMask, 5, BYTE_PLANE_BYTES);
        lab_distance_key(s.w, s.h, 80);
        EXPECT_TRUE(untouched_outside(KeyMask, s.w, s.h, 5)) << "lab " << size_name(s);
    }
}

// ---- lab_distance_key: exact against the plain formula --------------------------------------

TEST_F(ColourKeyTest, LabKeyMatchesReferenceOnRandomPairs) {
    // Fully random pairs, and pairs a little apart (around every threshold), at sizes
    // that include the odd and the degenerate.
    for (FrameSize s : {FrameSize{1, 1}, FrameSize{2, 2}, FrameSize{1, 9}, FrameSize{9, 1},
                        FrameSize{97, 61}, FrameSize{640, 480}}) {
        Random random(static_cast<uint32_t>(s.w * 7 + s.h));
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const int spread = 1 << random.below(8);
                for (int c = 0; c < 3; ++c)
                    set_near_channel(x, y, c, random.below(256), spread, random);
            }
        for (int chroma_width : {0, 1, 5, 20, 35, 80, 150, 255})
            expect_lab_matches_reference(s.w, s.h, chroma_width, "random");
    }
}

TEST_F(ColourKeyTest, LabKeyMatchesReferenceAroundTheFirstBound) {
    // The first bound accepts a pair from its sum of squared raw differences and the
    // smallest channel of B: row m holds colours of B whose smallest channel is m (the
    // others random), each against A a few levels away in every channel, so that the sums
    // sweep past the bound of every smallest channel. Rows of whole groups of 16 pixels,
    // one group with every pixel open.
    const int w = 80;
    const int h = 256;
    Random random(17);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int smallest = random.below(3);
            const int reach = x < 16 ? 40 : 1 + x / 8;
            for (int c = 0; c < 3; ++c)
                set_near_channel(x, y, c, c == smallest ? y : y + random.below(256 - y), reach,
                                 random);
        }
    for (int chroma_width : {2, 10, 25, 50, 80, 120, 200, 255})
        expect_lab_matches_reference(w, h, chroma_width, "first bound");
}

TEST_F(ColourKeyTest, LabKeyMatchesReferenceOnAFilmedScene) {
    // A textured backdrop under sensor noise, a subject over a third of the frame and a
    // panel of the subject close to the backdrop's colour.
    const int w = 720;
    const int h = 480;
    Random random(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double ex = (x - w / 2.0) / (0.36 * w);
            const double ey = (y - h / 2.0) / (0.3 * h);
            const bool subject = ex * ex + ey * ey < 1;
            const bool panel = subject && std::fabs(ex) < 0.2;
            for (int c = 0; c < 3; ++c) {
                const int backdrop = 90 + 40 * c + static_cast<int>(30 * std::sin(x * 0.05 + c)) +
                                     static_cast<int>(20 * std::cos(y * 0.03 - c));
                const int subject_colour = panel ? backdrop + 12 - 6 * c : 200 - 60 * c;
                const int noise_b = random.below(7) - 3;
                const int noise_a = random.below(7) - 3;
                const int va = (subject ? subject_colour : backdrop) + noise_a;
                const int vb = backdrop + noise_b;
                pixel_a(x, y)[c] = static_cast<unsigned char>(va < 0 ? 0 : (va > 255 ? 255 : va));
                pixel_b(x, y)[c] = static_cast<unsigned char>(vb < 0 ? 0 : (vb > 255 ? 255 : vb));
            }
        }
    for (int chroma_width = 0; chroma_width <= 255; chroma_width += 15)
        expect_lab_matches_reference(w, h, chroma_width, "scene");
}

TEST_F(ColourKeyTest, LabKeyMatchesReferenceNearTheThreshold) {
    // Pairs whose distance lies within 0.05 (or 0.02 %) of the threshold, found by
    // search: pixels the bounds settle only narrowly or not at all.
    Random random(11);
    for (int chroma_width : {1, 10, 34, 35, 80, 200, 255}) {
        const double tolerance = 0.1 * chroma_width;
        const double t = tolerance * tolerance;
        const double band = std::max(0.05, 2e-4 * t);
        const int w = 150;
        int found = 0;
        int tries = 0;
        while (found < w * 2 && tries < 10000000) {
            ++tries;
            unsigned char b[3];
            unsigned char a[3];
            const int spread = 1 + static_cast<int>(tolerance * 3);
            for (int c = 0; c < 3; ++c) {
                b[c] = static_cast<unsigned char>(random.below(256));
                const int v = b[c] + random.below(2 * spread + 1) - spread;
                a[c] = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
            if (std::fabs(reference::lab_distance_squared(a, b) - t) > band) continue;
            std::memcpy(pixel_a(found % w, found / w), a, 3);
            std::memcpy(pixel_b(found % w, found / w), b, 3);
            ++found;
        }
        ASSERT_EQ(found, w * 2) << "chroma_width " << chroma_width;
        expect_lab_matches_reference(w, 2, chroma_width, "near threshold");
    }
}

TEST_F(ColourKeyTest, LabKeyMatchesReferenceOnLargestFrame) {
    // 2048 x 2048 from a palette, so the plain formula can be evaluated once per colour.
    const int n = MAX_FRAME_W;
    std::vector<std::array<unsigned char, 3>> palette(512);
    Random random(3);
    for (auto& colour : palette)
        for (auto& c : colour) c = static_cast<unsigned char>(random.below(256));
    // Neighbouring palette entries are close, so near pairs occur.
    for (size_t i = 1; i < palette.size(); i += 2)
        for (int c = 0; c < 3; ++c) {
            const int v = palette[i - 1][c] + random.below(11) - 5;
            palette[i][c] = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    std::vector<int> index_a(static_cast<size_t>(n) * n);
    std::vector<int> index_b(static_cast<size_t>(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int ib = random.below(512);
            const int ia = random.below(4) ? (ib ^ 1) : random.below(512);
            index_a[y * n + x] = ia;
            index_b[y * n + x] = ib;
            std::memcpy(pixel_a(x, y), palette[ia].data(), 3);
            std::memcpy(pixel_b(x, y), palette[ib].data(), 3);
        }
    std::vector<double> distance(512 * 512);
    for (int i = 0; i < 512; ++i)
        for (int j = 0; j < 512; ++j)
            distance[i * 512 + j] =
                reference::lab_distance_squared(palette[i].data(), palette[j].data());
    for (int chroma_width : {0, 30, 80, 255}) {
        const double tolerance = 0.1 * chroma_width;
        lab_distance_key(n, n, chroma_width);
        int wrong = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const bool match = distance[index_a[y * n + x] * 512 + index_b[y * n + x]] <=
                                   tolerance * tolerance;
                if (mask(x, y) != (match ? 2 : 0)) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "chroma_width " << chroma_width;
    }
}

}  // namespace

/*
 * Turns pairs of RGB planes into a key mask of 2 (match) and 0, and works out where their edges
 * differ. A match is decided per pixel, either by a limit on each channel or by a distance in
 * L*a*b* space. Edge maps are the strongest gradient of the three channels; two such maps are
 * compared into 0/1 flags, which are despeckled and then force the mask to 0. Everything lives in
 * the caller's planes, so each stage depends on the earlier ones having filled its inputs.
 */
#include "tests/keying_stages/reference.h"

#include "engine/colour_key_roots.h"
#include "shell/work_buffers.h"

#include <cmath>
#include <cstdlib>

namespace reference {

Plane byte_plane(unsigned char fill) {
    return Plane(BYTE_PLANE_BYTES, fill);
}
Plane rgb_plane(unsigned char fill) {
    return Plane(RGB_PLANE_BYTES, fill);
}

void rgb_box_key(const Plane& a, const Plane& b, Plane& mask, int w, int h, int chroma_width) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* pa = &a[y * RGB_STRIDE + 3 * x];
            const unsigned char* pb = &b[y * RGB_STRIDE + 3 * x];
            // The limit is inclusive: with a chroma_width of 10, channel differences of 10, 3 and
            // 0 keep the 2, while a single difference of 11 gives 0.
            unsigned char value = 2;
            for (int c = 0; c < 3; ++c)
                if (std::abs(pa[c] - pb[c]) > chroma_width) {
                    value = 0;
                    break;
                }
            mask[y * MASK_STRIDE + x] = value;
        }
}

namespace {

// Integer division merges some neighbouring inputs: 7 and 8 both give 25. The results run from 18
// for 0 to 255 for 255.
int lift(int v) {
    return (v + 20) * 255 / 275;
}

// The power is the correctly rounded one, which the C library's pow misses on about one
// value in a thousand; power_one_third is checked against a quad-precision power over
// every value this formula forms (lab_power_test.cpp).
double f(double t) {
    return t > 0.008856 ? power_one_third(t) : 7.787 * t + 16.0 / 116.0;
}

}  // namespace

Lab lab(int b, int g, int r) {
    const int rl = lift(r);
    const int gl = lift(g);
    const int bl = lift(b);
    // The grouping of the sums and the order of the divisions settle how each step rounds.
    // lab_power_test.cpp forms its values the same way, so regrouping here could produce values it
    // does not check.
    const double x = ((0.412453 * rl + 0.35758 * gl) + 0.180423 * bl) / 255 / 0.9504;
    const double y = ((0.212671 * rl + 0.71516 * gl) + 0.072169 * bl) / 255;
    const double z = ((0.019334 * rl + 0.119193 * gl) + 0.950227 * bl) / 255 / 1.0889;
    return Lab{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// Pixels are read as b, g, r bytes. The result stays squared, so callers must compare it with a
// squared limit.
double lab_distance_squared(const unsigned char* a, const unsigned char* b) {
    const Lab la = lab(a[0], a[1], a[2]);
    const Lab lb = lab(b[0], b[1], b[2]);
    const double dl = la.l - lb.l;
    const double da = la.a - lb.a;
    const double db = la.b - lb.b;
    return (da * da + dl * dl) + db * db;
}

bool lab_match(const unsigned char* a, const unsigned char* b, int chroma_width) {
    // A chroma_width of 20 allows a distance of 2.0, compared below as 4.0, with equality still a
    // match.
    const double tolerance = 0.1 * chroma_width;
    return lab_distance_squared(a, b) <= tolerance * tolerance;
}

void lab_distance_key(const Plane& a, const Plane& b, Plane& mask, int w, int h, int chroma_width) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            mask[y * MASK_STRIDE + x] =
                lab_match(&a[y * RGB_STRIDE + 3 * x], &b[y * RGB_STRIDE + 3 * x], chroma_width) ? 2
                                                                                                : 0;
}

// Needs w and h of at least 2, and separate planes: row y reads row y - 1 of src after that row of
// dst has been written.
void sobel_magnitude(const Plane& src, Plane& dst, int w, int h) {
    for (int y = 0; y < h; ++y) {
        int up;
        int down;
        // On the first and last rows the centre row stands in for the neighbour that would lie
        // outside the frame.
        if (y == 0) {
            up = 0;
            down = 1;
        } else if (y == h - 1) {
            up = h - 2;
            down = h - 1;
        } else {
            up = y - 1;
            down = y + 1;
        }
        const unsigned char* u = &src[up * MASK_STRIDE];
        const unsigned char* m = &src[y * MASK_STRIDE];
        const unsigned char* d = &src[down * MASK_STRIDE];
        for (int x = 0; x <= w - 2; ++x) {
            const int left = x == 0 ? 0 : x - 1;
            const int right = x + 1;
            const int gx = (u[right] - u[left]) + 2 * (m[right] - m[left]) + (d[right] - d[left]);
            const int gy = (d[left] + 2 * d[x] + d[right]) - (u[left] + 2 * u[x] + u[right]);
            // A step from 0 to 255 between columns gives gx = 1020, which is capped at 255.
            // Fractions are dropped: gx = gy = 100 gives 141.
            const int magnitude =
                static_cast<int>(std::sqrt(static_cast<double>(gx * gx + gy * gy)));
            dst[y * MASK_STRIDE + x] =
                static_cast<unsigned char>(magnitude <= 255 ? magnitude : 255);
        }
        // The last column has no right neighbour, so it repeats the one before it.
        dst[y * MASK_STRIDE + w - 1] = dst[y * MASK_STRIDE + w - 2];
    }
}

void build_edge_line_map(const Plane& rgb, Plane& scratch, Plane& target, Plane& plane4, int w,
                         int h) {
    auto copy_channel = [&](int c) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                scratch[y * MASK_STRIDE + x] = rgb[y * RGB_STRIDE + 3 * x + c];
    };
    auto merge = [&]() {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (plane4[y * MASK_STRIDE + x] > target[y * MASK_STRIDE + x])
                    target[y * MASK_STRIDE + x] = plane4[y * MASK_STRIDE + x];
    };
    // Channel 0 goes straight into target, which discards its old contents; the other two pass
    // through plane4 and only raise cells. Starting with a merge would let stale values survive.
    copy_channel(0);
    sobel_magnitude(scratch, target, w, h);
    copy_channel(1);
    sobel_magnitude(scratch, plane4, w, h);
    merge();
    copy_channel(2);
    sobel_magnitude(scratch, plane4, w, h);
    merge();
}

void build_inner_edge_map(const Plane& map_b, const Plane& map_a, Plane& inner, int w, int h,
                          int edge_sens_upper, int edge_sens_lower, int edge_split_pct) {
    const int split = (h * edge_split_pct) / 100;
    // A higher sensitivity means a lower threshold: 200 gives 55, so a difference of 56 is flagged
    // and 55 is not. At 0 the threshold is 255, which no byte difference exceeds.
    const int upper = 255 - edge_sens_upper;
    const int lower = 255 - edge_sens_lower;
    for (int y = 0; y < h; ++y) {
        const int t = y < split ? upper : lower;
        for (int x = 0; x < w; ++x) {
            const int i = y * MASK_STRIDE + x;
            inner[i] = std::abs(map_a[i] - map_b[i]) > t ? 1 : 0;
        }
    }
}

namespace {

// The diagonal majority rule; `set_class` tells the class of a value, `flip` the
// flipped value.
template <typename Class, typename Flip>
void majority(Plane& plane, int w, int h, Class set_class, Flip flip) {
    // Only the left and top need a check, because the loops stop at w - 2 and h - 2. Outside cells
    // read as 0, so a set cell at (0, 0) already has three differing neighbours and flips.
    auto value = [&](int x, int y) -> int {
        if (x < 0 || y < 0) return 0;
        return plane[y * MASK_STRIDE + x];
    };
    // Flips wait until the scan is done, so that every decision sees the original plane and not
    // its neighbours' new values.
    std::vector<int> listed;
    for (int y = 0; y <= h - 2; ++y)
        for (int x = 0; x <= w - 2; ++x) {
            const bool own = set_class(value(x, y));
            int differ = 0;
            const int dx[4] = {-1, 1, -1, 1};
            const int dy[4] = {-1, -1, 1, 1};
            for (int k = 0; k < 4; ++k)
                if (set_class(value(x + dx[k], y + dy[k])) != own) ++differ;
            if (differ >= 3) listed.push_back(y * MASK_STRIDE + x);
        }
    for (int i : listed) plane[i] = flip(plane[i]);
}

}  // namespace

void despeckle_inner_edges(Plane& inner, int w, int h) {
    majority(
        inner, w, h, [](int v) { return v != 0; },
        [](unsigned char v) -> unsigned char { return v == 0 ? 1 : 0; });
}

void overlay_inner_edges(const Plane& inner, Plane& mask, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (inner[y * MASK_STRIDE + x] != 0) mask[y * MASK_STRIDE + x] = 0;
}

// Any value other than 2 counts as the opposite class and becomes 2 when flipped. The last row and
// column stay as they are.
void smooth_key_mask(Plane& mask, int w, int h) {
    majority(
        mask, w, h, [](int v) { return v == 2; },
        [](unsigned char v) -> unsigned char { return v == 2 ? 0 : 2; });
}

}  // namespace reference

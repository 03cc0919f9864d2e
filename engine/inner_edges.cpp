#include "engine/inner_edges.h"

#include "engine/byte_arithmetic.h"
#include "engine/simd.h"
#include "shell/work_buffers.h"

#include <cstddef>
#include <cstdint>

namespace {

// The row above row 0: all cells outside the image have the value 0.
const unsigned char ZERO_ROW[MAX_FRAME_W] = {};

inline unsigned char* plane_row(unsigned char* plane, int y) {
    return plane + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
}

#if defined(MOKURINA_SIMD_SSE2)
// The class tests on sixteen bytes: 0 in EDGE_INNER (the unset class), 2 in KeyMask.
inline __m128i zero_bytes(__m128i v) {
    return _mm_cmpeq_epi8(v, _mm_setzero_si128());
}
inline __m128i background_bytes(__m128i v) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(KEY_BACKGROUND)));
}

// Sixteen visited cells x..x+15 of a row at once: the class of each cell and of its four
// diagonals as a byte mask (the class test may give either class as all ones: only
// whether two classes differ counts), then whether at least three diagonals differ,
// that is, two of them and at least one of the other two. Returns bit i set where cell
// x + i is to flip.
template <typename ClassMask>
inline int flips16(const unsigned char* up, const unsigned char* mid, const unsigned char* down,
                   int x, ClassMask class_mask) {
    const auto load = [](const unsigned char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const __m128i own = class_mask(load(mid + x));
    const __m128i a = _mm_xor_si128(class_mask(load(up + x - 1)), own);
    const __m128i b = _mm_xor_si128(class_mask(load(up + x + 1)), own);
    const __m128i c = _mm_xor_si128(class_mask(load(down + x - 1)), own);
    const __m128i d = _mm_xor_si128(class_mask(load(down + x + 1)), own);
    const __m128i three = _mm_or_si128(_mm_and_si128(_mm_and_si128(a, b), _mm_or_si128(c, d)),
                                       _mm_and_si128(_mm_and_si128(c, d), _mm_or_si128(a, b)));
    return _mm_movemask_epi8(three);
}
#endif

// The diagonal majority rule, collect then change. Class is 1 for the set class
// (EDGE_INNER: not 0; KeyMask: 2), 0 otherwise; flip maps a value to its flipped value;
// ClassMask is the same test on sixteen bytes (for the SSE2 version).
template <typename Class, typename ClassMask, typename Flip>
void majority_rule(unsigned char* plane, int w, int h, Class is_set, ClassMask class_mask,
                   Flip flip) {
    // Visited cells: columns 0..w-2, rows 0..h-2. Column 0 is decided on its own, the
    // columns from 1 on in loops without border tests, and the cells to flip are listed
    // in raster order.
    (void)class_mask;
    if (w < 2 || h < 2) return;  // no visited cell
    uint32_t listed = 0;
    const int last_x = w - 2;
    for (int y = 0; y <= h - 2; ++y) {
        const unsigned char* up = y > 0 ? plane_row(plane, y - 1) : ZERO_ROW;
        const unsigned char* mid = plane_row(plane, y);
        const unsigned char* down = plane_row(plane, y + 1);
        // Per cell: of its four diagonals, how many differ from its own class; three or
        // more flip it.
        {
            // Column 0: both left diagonal neighbours lie outside the image (not set).
            const int set = is_set(up[1]) + is_set(down[1]);
            const int differ = is_set(mid[0]) ? 4 - set : set;
            if (differ >= 3) PointList[listed++] = cell_ref(0, y);
        }
        int x = 1;
#if defined(MOKURINA_SIMD_SSE2)
        // Groups whose right diagonals (up to column x + 16) lie in the image.
        for (; x + 16 <= last_x + 1; x += 16) {
            int bits = flips16(up, mid, down, x, class_mask);
            while (bits != 0) {
                PointList[listed++] = cell_ref(x + __builtin_ctz(static_cast<unsigned>(bits)), y);
                bits &= bits - 1;
            }
        }
#endif
        for (; x <= last_x; ++x) {
            const int set =
                is_set(up[x - 1]) + is_set(up[x + 1]) + is_set(down[x - 1]) + is_set(down[x + 1]);
            const int differ = is_set(mid[x]) ? 4 - set : set;
            if (differ >= 3) PointList[listed++] = cell_ref(x, y);
        }
    }
    for (uint32_t i = 0; i < listed; ++i) {
        unsigned char& cell = plane[PointList[i]];
        cell = flip(cell);
    }
}

}  // namespace

void build_inner_edge_map(int w, int h, int edge_sens_upper, int edge_sens_lower,
                          int edge_split_pct) {
    const unsigned char* map_b = EdgePlanes[EDGE_MAP_B];
    const unsigned char* map_a = EdgePlanes[EDGE_MAP_A];
    unsigned char* inner = EdgePlanes[EDGE_INNER];
    // Formed in 64 bits: the host does not clamp the track values, and their extremes
    // would overflow int. Only the comparisons with y and with the differences count.
    const int64_t split = static_cast<int64_t>(h) * edge_split_pct / 100;
    const int64_t upper = 255 - static_cast<int64_t>(edge_sens_upper);
    const int64_t lower = 255 - static_cast<int64_t>(edge_sens_lower);
    for (int y = 0; y < h; ++y) {
        const int64_t threshold = y < split ? upper : lower;
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        const unsigned char* a = map_a + row;
        const unsigned char* b = map_b + row;
        unsigned char* out = inner + row;
        // In byte arithmetic; no difference exceeds 255, every one exceeds a negative
        // threshold.
        if (threshold < 0) {
            for (int x = 0; x < w; ++x) out[x] = 1;
            continue;
        }
        const unsigned char t = static_cast<unsigned char>(threshold > 255 ? 255 : threshold);
        for (int x = 0; x < w; ++x) out[x] = byte_exceeds(byte_difference(a[x], b[x]), t);
    }
}

void despeckle_inner_edges(int w, int h) {
    majority_rule(
        EdgePlanes[EDGE_INNER], w, h, [](unsigned char v) { return v != 0 ? 1 : 0; },
        [](auto bytes) { return zero_bytes(bytes); },
        [](unsigned char v) { return static_cast<unsigned char>(v == 0 ? 1 : 0); });
}

void overlay_inner_edges(int w, int h) {
    for (int y = 0; y < h; ++y) {
        const unsigned char* inner = plane_row(EdgePlanes[EDGE_INNER], y);
        unsigned char* mask = plane_row(KeyMask, y);
        for (int x = 0; x < w; ++x) mask[x] = inner[x] != 0 ? KEY_SUBJECT : mask[x];
    }
}

void smooth_key_mask(int w, int h) {
    majority_rule(
        KeyMask, w, h, [](unsigned char v) { return v == KEY_BACKGROUND ? 1 : 0; },
        [](auto bytes) { return background_bytes(bytes); },
        [](unsigned char v) { return v == KEY_BACKGROUND ? KEY_SUBJECT : KEY_BACKGROUND; });
}

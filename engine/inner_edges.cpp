#include "engine/inner_edges.h"

#include "shell/work_buffers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Byte arithmetic that the compiler keeps in byte lanes (saturating subtraction) when
// it vectorises a loop over bytes: |a - b|, and 1 if d > t else 0.
inline unsigned char byte_difference(unsigned char a, unsigned char b) {
    const unsigned char up = static_cast<unsigned char>(a > b ? a - b : 0);
    const unsigned char down = static_cast<unsigned char>(b > a ? b - a : 0);
    return static_cast<unsigned char>(up | down);
}

inline unsigned char byte_exceeds(unsigned char d, unsigned char t) {
    const unsigned char excess = static_cast<unsigned char>(d > t ? d - t : 0);
    return excess != 0 ? 1 : 0;
}

// The row above row 0: all cells outside the image have the value 0.
const unsigned char ZERO_ROW[MAX_FRAME_W] = {};

// Per row of the majority rule: 1 where the cell is to flip.
unsigned char FlipRow[MAX_FRAME_W];

inline unsigned char* plane_row(unsigned char* plane, int y) {
    return plane + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
}

// The diagonal majority rule, collect then change. Class is 1 for the set class
// (plane 5: not 0; KeyMask: 2), 0 otherwise; flip maps a value to its flipped value.
template <typename Class, typename Flip>
void majority_rule(unsigned char* plane, int w, int h, Class is_set, Flip flip) {
    // Visited cells: columns 0..w-2, rows 0..h-2. Each row's decisions go to FlipRow
    // (a loop without border tests for columns 1..w-2, column 0 alone), then the few
    // cells to flip are listed.
    if (w < 2 || h < 2) return;  // no visited cell
    uint32_t listed = 0;
    const int last_x = w - 2;
    for (int y = 0; y <= h - 2; ++y) {
        const unsigned char* up = y > 0 ? plane_row(plane, y - 1) : ZERO_ROW;
        const unsigned char* mid = plane_row(plane, y);
        const unsigned char* down = plane_row(plane, y + 1);
        // Per cell: of its four diagonals, how many differ from its own class; three or
        // more flip it. In byte arithmetic, so that the loop runs in byte lanes.
        {
            // Column 0: both left diagonal neighbours lie outside the image (not set).
            const unsigned char set = static_cast<unsigned char>(is_set(up[1]) + is_set(down[1]));
            const unsigned char differ = is_set(mid[0]) ? static_cast<unsigned char>(4 - set) : set;
            FlipRow[0] = static_cast<unsigned char>((differ + 1) >> 2);
        }
        for (int x = 1; x <= last_x; ++x) {
            const unsigned char set = static_cast<unsigned char>(
                is_set(up[x - 1]) + is_set(up[x + 1]) + is_set(down[x - 1]) + is_set(down[x + 1]));
            const unsigned char differ = is_set(mid[x]) ? static_cast<unsigned char>(4 - set) : set;
            FlipRow[x] = static_cast<unsigned char>((differ + 1) >> 2);  // differ >= 3
        }
        // Most runs of eight cells flip nothing: skip them a word at a time.
        int x = 0;
        for (; x + 8 <= last_x + 1; x += 8) {
            uint64_t any;
            std::memcpy(&any, FlipRow + x, sizeof any);
            if (any == 0) continue;
            for (int k = x; k < x + 8; ++k)
                if (FlipRow[k]) PointList[listed++] = cell_ref(k, y);
        }
        for (; x <= last_x; ++x)
            if (FlipRow[x]) PointList[listed++] = cell_ref(x, y);
    }
    for (uint32_t i = 0; i < listed; ++i) {
        unsigned char& cell = plane[PointList[i]];
        cell = flip(cell);
    }
}

}  // namespace

void build_inner_edge_map(int w, int h, int edge_sens_upper, int edge_sens_lower,
                          int edge_split_pct) {
    const unsigned char* map_b = EdgePlanes[1];
    const unsigned char* map_a = EdgePlanes[3];
    unsigned char* inner = EdgePlanes[5];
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
        EdgePlanes[5], w, h, [](unsigned char v) -> unsigned char { return v != 0 ? 1 : 0; },
        [](unsigned char v) { return static_cast<unsigned char>(v == 0 ? 1 : 0); });
}

void overlay_inner_edges(int w, int h) {
    for (int y = 0; y < h; ++y) {
        const unsigned char* inner = plane_row(EdgePlanes[5], y);
        unsigned char* mask = plane_row(KeyMask, y);
        for (int x = 0; x < w; ++x) mask[x] = inner[x] != 0 ? KEY_SUBJECT : mask[x];
    }
}

void smooth_key_mask(int w, int h) {
    majority_rule(
        KeyMask, w, h, [](unsigned char v) -> unsigned char { return v == KEY_BACKGROUND ? 1 : 0; },
        [](unsigned char v) { return v == KEY_BACKGROUND ? KEY_SUBJECT : KEY_BACKGROUND; });
}

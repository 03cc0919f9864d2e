// The scan-line fill shared by the size-limited region fill and the region marking of
// contour rounding: 4-connected regions of equal KeyMask value, a cell with a non-zero
// WorkMask closed, every visited cell marked 1 in WorkMask.
//
// A popped seed extends left, then its span runs right while cells qualify. Each run of
// qualifying cells in the row above and in the row below gets one seed at its leftmost
// cell under the span, pushed in column order, the row above before the row below at
// the same column. The full-stack test is made once per popped seed. Rows are worked
// 64 cells at a time, which changes neither the cells visited nor the seed order.
#pragma once

#include "engine/cell_masks.h"
#include "shell/work_buffers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct FillSeed {
    int32_t x;
    int32_t y;
};

// The storage a seed stack needs besides its capacity: after the full-stack test has
// passed (at most capacity - 1 seeds pending once the seed is popped), one span of n
// cells can push up to 2 x ceil(n / 2) seeds, so 2,048 in the widest frame.
const int SPAN_SEED_HEADROOM = MAX_FRAME_W;

namespace scanline_detail {

// The free `target` cells among the n (at most 64) cells from x of a row: bit i for
// cell x + i, bits from n on clear.
inline uint64_t open_cells(const unsigned char* krow, const unsigned char* wrow, int x, int n,
                           unsigned char target) {
    using namespace cell_masks;
    const unsigned char* const k = krow + x;
    const unsigned char* const m = wrow + x;
    if (n == 64)
        return open16(k, m, target) | static_cast<uint64_t>(open16(k + 16, m + 16, target)) << 16 |
               static_cast<uint64_t>(open16(k + 32, m + 32, target)) << 32 |
               static_cast<uint64_t>(open16(k + 48, m + 48, target)) << 48;
    uint64_t open = 0;
    for (int i = 0; i < n; i += 16) {
        const uint32_t bits =
            n - i >= 16 ? open16(k + i, m + i, target)
                        : equal_first(k + i, n - i, target) & equal_first(m + i, n - i, 0);
        open |= static_cast<uint64_t>(bits) << i;
    }
    return open;
}

inline uint64_t first_bits(int n) {
    return n >= 64 ? ~UINT64_C(0) : (UINT64_C(1) << n) - 1;
}

// The end of the span that starts at sx: the first column from sx on that is w or
// holds a cell that is not free or not of value `target`.
inline int span_end(const unsigned char* krow, const unsigned char* wrow, int sx, int w,
                    unsigned char target) {
    for (int cx = sx; cx < w; cx += 64) {
        const int n = w - cx < 64 ? w - cx : 64;
        const uint64_t open = open_cells(krow, wrow, cx, n, target);
        if (open != first_bits(n)) return cx + __builtin_ctzll(~open);
    }
    return w;
}

// The leftmost column of the run of free `target` cells that ends at sx.
inline int span_start(const unsigned char* krow, const unsigned char* wrow, int sx,
                      unsigned char target) {
    using namespace cell_masks;
    for (; sx >= 16; sx -= 16) {
        const uint32_t open = open16(krow + sx - 16, wrow + sx - 16, target);
        if (open != ALL) return sx - (15 - highest(~open & ALL));
    }
    while (sx > 0 && krow[sx - 1] == target && wrow[sx - 1] == 0) --sx;
    return sx;
}

}  // namespace scanline_detail

// Fills from (x, y), which must lie in the frame, using `stack` (capacity +
// SPAN_SEED_HEADROOM seeds); ends early when `capacity` or more seeds are pending at the
// start of a step. Calls visit(krow, y, sx, end) for every span [sx, end) of row y, after
// marking it, so the visitor may change KeyMask on that row.
template <typename SpanVisitor>
inline void scanline_fill(FillSeed* stack, int capacity, int x, int y, int w, int h,
                          SpanVisitor&& visit) {
    using namespace cell_masks;
    using namespace scanline_detail;
    unsigned char* const key = KeyMask;
    unsigned char* const work = WorkMask;
    const unsigned char target = key[static_cast<ptrdiff_t>(y) * MASK_STRIDE + x];
    int top = 0;
    stack[top++] = {x, y};
    for (;;) {
        if (top >= capacity) break;  // full stack: the fill ends here
        const FillSeed seed = stack[--top];
        const int sy = seed.y;
        unsigned char* const krow = key + static_cast<ptrdiff_t>(sy) * MASK_STRIDE;
        unsigned char* const wrow = work + static_cast<ptrdiff_t>(sy) * MASK_STRIDE;
        if (wrow[seed.x] != 0) {  // stale: reached by another span since it was pushed
            if (top == 0) break;
            continue;
        }
        const int sx = span_start(krow, wrow, seed.x, target);
        const int end = span_end(krow, wrow, sx, w, target);

        // The seeds of the rows above and below, read before this row changes (no other
        // row does while the span is worked).
        const bool has_above = sy > 0;
        const bool has_below = sy < h - 1;
        uint64_t open_above = 0;  // of the previous 64 cells, for the run starts
        uint64_t open_below = 0;
        for (int cx = sx; cx < end; cx += 64) {
            const int n = end - cx < 64 ? end - cx : 64;
            // A run starts at an open cell whose left neighbour under the span is not open.
            const uint64_t carry_above = open_above >> 63;
            const uint64_t carry_below = open_below >> 63;
            open_above =
                has_above ? open_cells(krow - MASK_STRIDE, wrow - MASK_STRIDE, cx, n, target) : 0;
            open_below =
                has_below ? open_cells(krow + MASK_STRIDE, wrow + MASK_STRIDE, cx, n, target) : 0;
            const uint64_t above_starts = open_above & ~((open_above << 1) | carry_above);
            const uint64_t below_starts = open_below & ~((open_below << 1) | carry_below);
            for (uint64_t starts = above_starts | below_starts; starts != 0; starts &= starts - 1) {
                const int i = __builtin_ctzll(starts);
                if ((above_starts >> i) & 1) stack[top++] = {cx + i, sy - 1};
                if ((below_starts >> i) & 1) stack[top++] = {cx + i, sy + 1};
            }
        }
        std::memset(wrow + sx, 1, static_cast<size_t>(end - sx));
        visit(krow, sy, sx, end);
        if (top == 0) break;
    }
}

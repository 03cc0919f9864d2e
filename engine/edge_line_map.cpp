#include "engine/edge_line_map.h"

#include "shell/work_buffers.h"

#include <cstddef>
#include <cstdint>

// Both operations work on the source rows in place: a plane row holds one channel with
// neighbours one byte apart, an RGB row three channels with neighbours three bytes
// apart, so one loop over the row's bytes computes the gradient of every channel at
// once. Column 0 (its own left neighbour) is computed on its own, the columns 1..w-2
// in loops without border tests. Every squared gradient of 65025 or more gives 255, so
// 16-bit squares saturated at 65535 keep every magnitude, and the integer square root
// is one look-up; as the square root is monotonic, the largest of a pixel's three
// channels is taken on the squares.

namespace {

// The integer part of sqrt(s) for 0 <= s < 65536 (255 from 65025 on).
struct RootTable {
    unsigned char value[65536];
};

constexpr RootTable make_root_table() {
    RootTable table{};
    int m = 0;
    for (int s = 0; s < 65536; ++s) {
        while ((m + 1) * (m + 1) <= s) ++m;
        table.value[s] = static_cast<unsigned char>(m);
    }
    return table;
}

constexpr RootTable ROOTS = make_root_table();

// Per byte of the output row: the vertical Sobel sum u + 2m + d and difference d - u of
// the three source rows (gx is the difference of the sums of the right and left
// neighbours, gy the 1-2-1 sum of the differences), then the squared gradient.
int16_t ColumnSums[3 * MAX_FRAME_W];
int16_t ColumnDiffs[3 * MAX_FRAME_W];
uint16_t Squares[3 * MAX_FRAME_W];
uint16_t PixelSquares[3 * MAX_FRAME_W];

// min(|gx|, 255)^2 + min(|gy|, 255)^2, saturated at 65535: it has the integer square
// root of gx^2 + gy^2 wherever that is below 255, and 255 or more wherever that is.
inline uint16_t capped_square(int16_t gx, int16_t gy) {
    const int16_t negative_x = static_cast<int16_t>(-gx);
    const int16_t negative_y = static_cast<int16_t>(-gy);
    int16_t ax = gx > negative_x ? gx : negative_x;
    int16_t ay = gy > negative_y ? gy : negative_y;
    ax = ax < 255 ? ax : 255;
    ay = ay < 255 ? ay : 255;
    const uint16_t sx = static_cast<uint16_t>(ax * ax);
    const uint16_t sy = static_cast<uint16_t>(ay * ay);
    uint16_t sum = static_cast<uint16_t>(sx + sy);
    sum |= static_cast<uint16_t>(-static_cast<uint16_t>(sum < sx));
    return sum;
}

// Squared gradients of one row from its upper, middle and lower source rows u, m, d
// (which coincide at the image borders), for the bytes of columns 0..n-1 (n = w-1,
// or 1 when w = 1); STEP is the distance of horizontal neighbours (1 for a plane, 3 for
// an RGB row).
template <int STEP>
void row_squares(const unsigned char* u, const unsigned char* m, const unsigned char* d, int w) {
    const int bytes = STEP * w;
    for (int i = 0; i < bytes; ++i) {
        ColumnSums[i] = static_cast<int16_t>(u[i] + 2 * m[i] + d[i]);
        ColumnDiffs[i] = static_cast<int16_t>(d[i] - u[i]);
    }
    const int16_t* v = ColumnSums;
    const int16_t* e = ColumnDiffs;
    if (w == 1) {
        // One column: it is its own left and right neighbour, so gx = 0.
        for (int i = 0; i < STEP; ++i)
            Squares[i] = capped_square(0, static_cast<int16_t>(4 * e[i]));
        return;
    }
    // Column 0: the left neighbour is the column itself.
    for (int i = 0; i < STEP; ++i) {
        const int r = i + STEP;
        Squares[i] =
            capped_square(static_cast<int16_t>(v[r] - v[i]), static_cast<int16_t>(3 * e[i] + e[r]));
    }
    const int end = STEP * (w - 1);
    for (int i = STEP; i < end; ++i) {
        const int l = i - STEP;
        const int r = i + STEP;
        Squares[i] = capped_square(static_cast<int16_t>(v[r] - v[l]),
                                   static_cast<int16_t>(e[l] + 2 * e[i] + e[r]));
    }
}

// Rows above and below row y: the border row stands in for a missing one.
inline int row_above(int y) {
    return y > 0 ? y - 1 : 0;
}
inline int row_below(int y, int h) {
    return y + 1 < h ? y + 1 : y;
}

// Columns whose window is computed: 0..w-2, or column 0 alone in a one-column frame.
inline int computed_columns(int w) {
    return w >= 2 ? w - 1 : 1;
}

}  // namespace

void sobel_magnitude(const unsigned char* src, unsigned char* dst, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const int n = computed_columns(w);
    for (int y = 0; y < h; ++y) {
        row_squares<1>(src + static_cast<ptrdiff_t>(row_above(y)) * MASK_STRIDE,
                       src + static_cast<ptrdiff_t>(y) * MASK_STRIDE,
                       src + static_cast<ptrdiff_t>(row_below(y, h)) * MASK_STRIDE, w);
        unsigned char* out = dst + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        for (int x = 0; x < n; ++x) out[x] = ROOTS.value[Squares[x]];
        // The last column copies its left neighbour's result.
        if (w >= 2) out[w - 1] = out[w - 2];
    }
}

void build_edge_line_map(int w, int h, const unsigned char* rgb, int scratch, int target) {
    // The channels are read in place, so no channel copy is made in the scratch plane.
    (void)scratch;
    if (w <= 0 || h <= 0) return;
    const int n = computed_columns(w);
    unsigned char* map = EdgePlanes[target];
    for (int y = 0; y < h; ++y) {
        row_squares<3>(rgb + static_cast<ptrdiff_t>(row_above(y)) * RGB_STRIDE,
                       rgb + static_cast<ptrdiff_t>(y) * RGB_STRIDE,
                       rgb + static_cast<ptrdiff_t>(row_below(y, h)) * RGB_STRIDE, w);
        // The largest of each pixel's three channels, found at the pixel's first byte.
        const int last = 3 * n - 2;
        for (int i = 0; i < last; ++i) {
            uint16_t most = Squares[i] > Squares[i + 1] ? Squares[i] : Squares[i + 1];
            PixelSquares[i] = most > Squares[i + 2] ? most : Squares[i + 2];
        }
        unsigned char* out = map + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        for (int x = 0; x < n; ++x) out[x] = ROOTS.value[PixelSquares[3 * x]];
        if (w >= 2) out[w - 1] = out[w - 2];
    }
}

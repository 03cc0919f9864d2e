#include "engine/edge_line_map.h"

#include "engine/simd.h"
#include "shell/work_buffers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The portable versions work on the source rows in place: a plane row holds one channel with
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

// The portable versions, for every size (and the only ones for one-column frames).
void plain_sobel_magnitude(const unsigned char* src, unsigned char* dst, int w, int h) {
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

void plain_edge_line_map(int w, int h, const unsigned char* rgb, unsigned char* map) {
    const int n = computed_columns(w);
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

#if defined(MOKURINA_SIMD_SSE2)

// The SSE2 versions, for frames of two columns or more. The Sobel operator is separable:
// with H = l + 2c + r and G = r - l taken along each source row, gx = G(above) +
// 2 G(current) + G(below) and gy = H(below) - H(above). So each source row is split
// into its channels once, each channel in a padded row whose byte before column 0
// repeats column 0 and whose byte after column w-1 repeats column w-1 (every column
// 0..w-2 then has both neighbours without a border test), and its H and G are made once
// and kept in a ring of three rows indexed by row number mod 3. Sixteen columns are
// worked at a time as their even and their odd columns in 16-bit lanes, which masks and
// shifts take from the bytes and put back without any shuffle.
// s = gx^2 + gy^2 (at most 2080800) is exact in float, and so is the largest of three;
// the root is the float square root truncated: IEEE sqrt rounds correctly, and sqrt(s)
// lies at least 1/2886 below the next integer whenever it is not one, more than the
// float's half step below 2048, so the truncation is the integer square root; it is
// clamped to 255 in 16-bit lanes.

// Offset of column 0 in a padded row; the row has room for the last group's overrun.
constexpr int PAD = 16;
constexpr int PADDED_ROW = PAD + MAX_FRAME_W + 32;
constexpr int GROUPS = MAX_FRAME_W / 16;

alignas(16) unsigned char ChannelRows[3][PADDED_ROW];
// Per ring slot, channel and group of sixteen columns: H of the even and of the odd
// columns, then G of the even and of the odd columns.
// (A few spare groups keep the nine rows of a step off the same cache sets.)
typedef __m128i Sums[GROUPS + 5][4];
Sums RowSums[3][3];
alignas(16) unsigned char TailRow[16];  // last, partial group of a row

// Channels 0..2 of RGB row `src` (w pixels) into ChannelRows.
void split_rgb_row(const unsigned char* src, int w) {
    unsigned char* b = ChannelRows[0] + PAD;
    unsigned char* g = ChannelRows[1] + PAD;
    unsigned char* r = ChannelRows[2] + PAD;
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        __m128i planes[3];
        simd::split3_bytes(src + 3 * x, planes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), planes[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x), planes[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), planes[2]);
    }
    for (; x < w; ++x) {
        b[x] = src[3 * x];
        g[x] = src[3 * x + 1];
        r[x] = src[3 * x + 2];
    }
}

inline __m128i load16(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// H and G of the padded channel row `row` (w columns) into `sums`, for the groups that
// hold columns 0..w-2.
void row_sums(unsigned char* row, int w, Sums& sums) {
    row[PAD - 1] = row[PAD];
    row[PAD + w] = row[PAD + w - 1];
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const int groups = (w - 1 + 15) / 16;
    for (int k = 0; k < groups; ++k) {
        const unsigned char* p = row + PAD + 16 * k;
        const __m128i here = load16(p);
        const __m128i left = load16(p - 1);
        const __m128i right = load16(p + 1);
        const __m128i even = _mm_and_si128(here, low_byte);    // columns 2j
        const __m128i odd = _mm_srli_epi16(here, 8);           // columns 2j + 1
        const __m128i before = _mm_and_si128(left, low_byte);  // columns 2j - 1
        const __m128i after = _mm_srli_epi16(right, 8);        // columns 2j + 2
        sums[k][0] = _mm_add_epi16(_mm_add_epi16(before, odd), _mm_add_epi16(even, even));
        sums[k][1] = _mm_add_epi16(_mm_add_epi16(even, after), _mm_add_epi16(odd, odd));
        sums[k][2] = _mm_sub_epi16(odd, before);
        sums[k][3] = _mm_sub_epi16(after, even);
    }
}

// gx^2 + gy^2 of the low (HIGH false) or high four lanes, exact in float: at most
// 2 x 1020^2.
template <bool HIGH>
inline __m128 squares(__m128i gx, __m128i gy) {
    const __m128i pairs = HIGH ? _mm_unpackhi_epi16(gx, gy) : _mm_unpacklo_epi16(gx, gy);
    return _mm_cvtepi32_ps(_mm_madd_epi16(pairs, pairs));
}

// Integer square roots of eight squares, clamped to 255, in 16-bit lanes.
inline __m128i roots(__m128 low, __m128 high) {
    const __m128i words =
        _mm_packs_epi32(_mm_cvttps_epi32(_mm_sqrt_ps(low)), _mm_cvttps_epi32(_mm_sqrt_ps(high)));
    return _mm_min_epi16(words, _mm_set1_epi16(255));
}

// One output row from the sums of its three source rows (CHANNELS 1 or 3); the largest
// channel is taken on the squares.
template <int CHANNELS>
void sse2_row(const Sums* up, const Sums* mid, const Sums* down, int w, unsigned char* out) {
    const int n = w - 1;  // columns 0..w-2 are computed
    for (int k = 0; 16 * k < n; ++k) {
        __m128 most[4];  // even columns low and high, odd columns low and high
        for (int c = 0; c < CHANNELS; ++c) {
            const __m128i* a = up[c][k];
            const __m128i* m = mid[c][k];
            const __m128i* d = down[c][k];
            for (int parity = 0; parity < 2; ++parity) {
                const __m128i gm = m[2 + parity];
                const __m128i gx = _mm_add_epi16(_mm_add_epi16(a[2 + parity], d[2 + parity]),
                                                 _mm_add_epi16(gm, gm));
                const __m128i gy = _mm_sub_epi16(d[parity], a[parity]);
                const __m128 low = squares<false>(gx, gy);
                const __m128 high = squares<true>(gx, gy);
                most[2 * parity] = c == 0 ? low : _mm_max_ps(most[2 * parity], low);
                most[2 * parity + 1] = c == 0 ? high : _mm_max_ps(most[2 * parity + 1], high);
            }
        }
        const __m128i bytes =
            _mm_or_si128(roots(most[0], most[1]), _mm_slli_epi16(roots(most[2], most[3]), 8));
        const int x = 16 * k;
        if (x + 16 <= n) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), bytes);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(TailRow), bytes);
            std::memcpy(out + x, TailRow, static_cast<size_t>(n - x));
        }
    }
    out[w - 1] = out[w - 2];
}

// Rows 0..h-1 of the image: `fill`(r) puts source row r's channels into ChannelRows;
// its sums go to ring slot r mod 3 before the first output row that needs them.
template <int CHANNELS, typename Fill>
void sse2_rows(int w, int h, unsigned char* dst, Fill fill) {
    const auto load = [&](int r) {
        fill(r);
        for (int c = 0; c < CHANNELS; ++c) row_sums(ChannelRows[c], w, RowSums[r % 3][c]);
    };
    load(0);
    if (h > 1) load(1);
    for (int y = 0; y < h; ++y) {
        if (y + 1 < h && y >= 1) load(y + 1);
        sse2_row<CHANNELS>(RowSums[row_above(y) % 3], RowSums[y % 3], RowSums[row_below(y, h) % 3],
                           w, dst + static_cast<ptrdiff_t>(y) * MASK_STRIDE);
    }
}
#endif

}  // namespace

void sobel_magnitude(const unsigned char* src, unsigned char* dst, int w, int h) {
    if (w <= 0 || h <= 0) return;
#if defined(MOKURINA_SIMD_SSE2)
    if (w >= 2) {
        sse2_rows<1>(w, h, dst, [&](int y) {
            std::memcpy(ChannelRows[0] + PAD, src + static_cast<ptrdiff_t>(y) * MASK_STRIDE,
                        static_cast<size_t>(w));
        });
        return;
    }
#endif
    plain_sobel_magnitude(src, dst, w, h);
}

void build_edge_line_map(int w, int h, const unsigned char* rgb, int target) {
    if (w <= 0 || h <= 0) return;
    unsigned char* map = EdgePlanes[target];
#if defined(MOKURINA_SIMD_SSE2)
    if (w >= 2) {
        sse2_rows<3>(w, h, map, [&](int y) {
            split_rgb_row(rgb + static_cast<ptrdiff_t>(y) * RGB_STRIDE, w);
        });
        return;
    }
#endif
    plain_edge_line_map(w, h, rgb, map);
}

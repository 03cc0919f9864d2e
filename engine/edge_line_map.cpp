#include "engine/edge_line_map.h"

#include "shell/work_buffers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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

#if defined(__SSE2__) && !defined(MOKURINA_NO_SSE2)
#define MOKURINA_EDGE_SSE2 1
}  // namespace
#include <emmintrin.h>
namespace {

// The SSE2 versions, for frames of two columns or more: eight pixels at a time in 16-bit
// lanes. Each source row is split once into its channels, each channel in a padded row
// whose byte before column 0 repeats column 0 and whose byte after column w-1 repeats
// column w-1, so every column 0..w-2 has both neighbours without a border test. Three
// such rows (above, current, below) are kept in a ring indexed by row number mod 3.
// s = gx^2 + gy^2 (at most 2080800) is exact in float, and so is the largest of three;
// the root is the float square root truncated: IEEE sqrt rounds correctly, and sqrt(s)
// lies at least 1/2886 below the next integer whenever it is not one, more than the
// float's half step below 2048, so the truncation is the integer square root. The
// saturating packs clamp it to 255.

// Offset of column 0 in a padded row; the row has room for the last group's overrun.
constexpr int PAD = 16;
constexpr int PADDED_ROW = PAD + MAX_FRAME_W + 32;

alignas(16) unsigned char RingRows[3][3][PADDED_ROW];  // [row mod 3][channel][byte]
alignas(16) unsigned char TailRow[16];                // last, partial group of a row

// Channels 0..2 of RGB row `src` (w pixels) into the padded rows `to`.
void split_rgb_row(const unsigned char* src, int w, unsigned char (*to)[PADDED_ROW]) {
    unsigned char* b = to[0] + PAD;
    unsigned char* g = to[1] + PAD;
    unsigned char* r = to[2] + PAD;
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        // Five rounds of interleaving the two halves of three registers take 48 bytes
        // b g r b g r ... apart into 16 b, 16 g and 16 r.
        const unsigned char* p = src + 3 * x;
        const __m128i t00 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i t01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i t02 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i t10 = _mm_unpacklo_epi8(t00, _mm_unpackhi_epi64(t01, t01));
        const __m128i t11 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(t00, t00), t02);
        const __m128i t12 = _mm_unpacklo_epi8(t01, _mm_unpackhi_epi64(t02, t02));
        const __m128i t20 = _mm_unpacklo_epi8(t10, _mm_unpackhi_epi64(t11, t11));
        const __m128i t21 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(t10, t10), t12);
        const __m128i t22 = _mm_unpacklo_epi8(t11, _mm_unpackhi_epi64(t12, t12));
        const __m128i t30 = _mm_unpacklo_epi8(t20, _mm_unpackhi_epi64(t21, t21));
        const __m128i t31 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(t20, t20), t22);
        const __m128i t32 = _mm_unpacklo_epi8(t21, _mm_unpackhi_epi64(t22, t22));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x),
                         _mm_unpacklo_epi8(t30, _mm_unpackhi_epi64(t31, t31)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x),
                         _mm_unpacklo_epi8(_mm_unpackhi_epi64(t30, t30), t32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x),
                         _mm_unpacklo_epi8(t31, _mm_unpackhi_epi64(t32, t32)));
    }
    for (; x < w; ++x) {
        b[x] = src[3 * x];
        g[x] = src[3 * x + 1];
        r[x] = src[3 * x + 2];
    }
    for (int c = 0; c < 3; ++c) {
        to[c][PAD - 1] = to[c][PAD];
        to[c][PAD + w] = to[c][PAD + w - 1];
    }
}

// Plane row `src` (w bytes) into padded row 0 of `to`.
void copy_plane_row(const unsigned char* src, int w, unsigned char (*to)[PADDED_ROW]) {
    std::memcpy(to[0] + PAD, src, static_cast<size_t>(w));
    to[0][PAD - 1] = to[0][PAD];
    to[0][PAD + w] = to[0][PAD + w - 1];
}

// Squared gradients gx^2 + gy^2 of sixteen columns starting at padded offset i, exact in
// float (at most 2 x 1020^2), in four registers of four columns.
struct Squares16 {
    __m128 q[4];
};

inline __m128 squares_of(__m128i gx, __m128i gy, bool high) {
    const __m128i pairs = high ? _mm_unpackhi_epi16(gx, gy) : _mm_unpacklo_epi16(gx, gy);
    return _mm_cvtepi32_ps(_mm_madd_epi16(pairs, pairs));
}

inline void gradients(__m128i ul, __m128i uc, __m128i ur, __m128i ml, __m128i mr, __m128i dl,
                      __m128i dc, __m128i dr, __m128i* gx, __m128i* gy) {
    const __m128i mx = _mm_sub_epi16(mr, ml);
    *gx = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(ur, ul), _mm_sub_epi16(dr, dl)),
                        _mm_add_epi16(mx, mx));
    *gy = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(dl, ul), _mm_sub_epi16(dr, ur)),
                        _mm_slli_epi16(_mm_sub_epi16(dc, uc), 1));
}

inline __m128i load16(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline Squares16 squares16(const unsigned char* u, const unsigned char* m, const unsigned char* d,
                           int i) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ul = load16(u + i - 1), uc = load16(u + i), ur = load16(u + i + 1);
    const __m128i ml = load16(m + i - 1), mr = load16(m + i + 1);
    const __m128i dl = load16(d + i - 1), dc = load16(d + i), dr = load16(d + i + 1);
    Squares16 out;
    __m128i gx, gy;
    gradients(_mm_unpacklo_epi8(ul, zero), _mm_unpacklo_epi8(uc, zero),
              _mm_unpacklo_epi8(ur, zero), _mm_unpacklo_epi8(ml, zero),
              _mm_unpacklo_epi8(mr, zero), _mm_unpacklo_epi8(dl, zero),
              _mm_unpacklo_epi8(dc, zero), _mm_unpacklo_epi8(dr, zero), &gx, &gy);
    out.q[0] = squares_of(gx, gy, false);
    out.q[1] = squares_of(gx, gy, true);
    gradients(_mm_unpackhi_epi8(ul, zero), _mm_unpackhi_epi8(uc, zero),
              _mm_unpackhi_epi8(ur, zero), _mm_unpackhi_epi8(ml, zero),
              _mm_unpackhi_epi8(mr, zero), _mm_unpackhi_epi8(dl, zero),
              _mm_unpackhi_epi8(dc, zero), _mm_unpackhi_epi8(dr, zero), &gx, &gy);
    out.q[2] = squares_of(gx, gy, false);
    out.q[3] = squares_of(gx, gy, true);
    return out;
}

// One output row from the padded rows of its three source rows (CHANNELS 1 or 3); the
// largest channel is taken on the squares, the root clamped by the saturating packs.
template <int CHANNELS>
void sse2_row(unsigned char (*up)[PADDED_ROW], unsigned char (*mid)[PADDED_ROW],
              unsigned char (*down)[PADDED_ROW], int w, unsigned char* out) {
    const int n = w - 1;  // columns 0..w-2 are computed
    for (int x = 0; x < n; x += 16) {
        const int i = PAD + x;
        Squares16 most = squares16(up[0], mid[0], down[0], i);
        for (int c = 1; c < CHANNELS; ++c) {
            const Squares16 next = squares16(up[c], mid[c], down[c], i);
            for (int k = 0; k < 4; ++k) most.q[k] = _mm_max_ps(most.q[k], next.q[k]);
        }
        __m128i root[4];
        for (int k = 0; k < 4; ++k) root[k] = _mm_cvttps_epi32(_mm_sqrt_ps(most.q[k]));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(root[0], root[1]),
                                               _mm_packs_epi32(root[2], root[3]));
        if (x + 16 <= n) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), bytes);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(TailRow), bytes);
            std::memcpy(out + x, TailRow, static_cast<size_t>(n - x));
        }
    }
    out[w - 1] = out[w - 2];
}

// Rows 0..h-1 of the image: row r's padded rows are made once, in ring slot r mod 3,
// before the first output row that needs them.
template <int CHANNELS, typename Fill>
void sse2_rows(int w, int h, unsigned char* dst, Fill fill) {
    fill(0, RingRows[0]);
    if (h > 1) fill(1, RingRows[1]);
    for (int y = 0; y < h; ++y) {
        if (y + 1 < h && y >= 1) fill(y + 1, RingRows[(y + 1) % 3]);
        sse2_row<CHANNELS>(RingRows[row_above(y) % 3], RingRows[y % 3],
                           RingRows[row_below(y, h) % 3], w,
                           dst + static_cast<ptrdiff_t>(y) * MASK_STRIDE);
    }
}
#endif

}  // namespace

void sobel_magnitude(const unsigned char* src, unsigned char* dst, int w, int h) {
    if (w <= 0 || h <= 0) return;
#ifdef MOKURINA_EDGE_SSE2
    if (w >= 2) {
        sse2_rows<1>(w, h, dst, [&](int y, unsigned char (*to)[PADDED_ROW]) {
            copy_plane_row(src + static_cast<ptrdiff_t>(y) * MASK_STRIDE, w, to);
        });
        return;
    }
#endif
    plain_sobel_magnitude(src, dst, w, h);
}

void build_edge_line_map(int w, int h, const unsigned char* rgb, int scratch, int target) {
    // The channels are read in place, so no channel copy is made in the scratch plane.
    (void)scratch;
    if (w <= 0 || h <= 0) return;
    unsigned char* map = EdgePlanes[target];
#ifdef MOKURINA_EDGE_SSE2
    if (w >= 2) {
        sse2_rows<3>(w, h, map, [&](int y, unsigned char (*to)[PADDED_ROW]) {
            split_rgb_row(rgb + static_cast<ptrdiff_t>(y) * RGB_STRIDE, w, to);
        });
        return;
    }
#endif
    plain_edge_line_map(w, h, rgb, map);
}

#include "engine/inner_edges.h"

#include "engine/byte_arithmetic.h"
#include "engine/cell_rows.h"
#include "engine/simd.h"
#include "shell/work_buffers.h"

#include <cstddef>
#include <cstdint>

namespace {

inline unsigned char* plane_row(unsigned char* plane, int y) {
    return plane + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
}

// The diagonal majority rule, collect then change. ClassBits gives bit i set where
// cell i of sixteen is of the set class (EDGE_INNER: not 0; KeyMask: 2); a flipped cell
// of the set class becomes `from_set`, any other `to_set`.
//
// Visited cells: columns 0..w-2, rows 0..h-2; outside the image every cell is unset.
// The rows are packed into bits of their class, so a word of cells is decided at
// once: from each diagonal neighbour's bits, which differ from the cell's own, then
// whether at least three of the four do (two of them and at least one of the other
// two). Every decision reads packed rows, taken before their row changes, so a row's
// flips can be written as soon as it is decided: row y is packed while it was the row
// below y - 1, before any change to it.
//
// Where the three rows are all of one class, no cell flips (a cell of the first column
// has two differing neighbours outside, and the last column is not visited): such a row
// is skipped.
const int ROW_MIXED = 2;  // rows all set are 1, all unset 0

// The class of every cell of a packed row, or ROW_MIXED.
int row_class(const cell_rows::BitRow& row, int w) {
    using namespace cell_rows;
    const int words = words_for(w);
    const Word* bits = row.cells();
    Word all = ~Word(0);
    Word any = 0;
    for (int k = 0; k < words - 1; ++k) {
        all &= bits[k];
        any |= bits[k];
    }
    const Word last = first_bits(w - (words - 1) * WORD_BITS);
    all &= bits[words - 1] | ~last;
    any |= bits[words - 1];
    if (any == 0) return 0;
    return all == ~Word(0) ? 1 : ROW_MIXED;
}

template <typename ClassBits>
void majority_rule(unsigned char* plane, int w, int h, ClassBits class_bits, unsigned char from_set,
                   unsigned char to_set) {
    using namespace cell_rows;
    if (w < 2 || h < 2) return;  // no visited cell
    BitRow rows[3];
    BitRow* up = &rows[0];
    BitRow* mid = &rows[1];
    BitRow* down = &rows[2];
    clear_row(*up, w);
    pack_row(plane_row(plane, 0), w, class_bits, *mid);
    int up_class = 0;
    int mid_class = row_class(*mid, w);
    const int words = words_for(w);
    const int last_bits = (w - 1) - (words - 1) * WORD_BITS;  // columns up to w-2
    const auto decide_row = [&](unsigned char* row, const Word* u, const Word* m, const Word* d) {
        for (int k = 0; k < words; ++k) {
            const Word own = m[k];
            const Word a = from_left(u, k, 1) ^ own;
            const Word b = from_right(u, k, 1) ^ own;
            const Word c = from_left(d, k, 1) ^ own;
            const Word e = from_right(d, k, 1) ^ own;
            Word flips = (a & b & (c | e)) | (c & e & (a | b));
            if (k == words - 1) flips &= first_bits(last_bits);
            for_each_cell(flips, k, [&](int x) {
                row[x] = ((own >> (x % WORD_BITS)) & 1) ? from_set : to_set;
            });
        }
    };
    for (int y = 0; y <= h - 2; ++y) {
        pack_row(plane_row(plane, y + 1), w, class_bits, *down);
        const int down_class = row_class(*down, w);
        const bool uniform =
            mid_class != ROW_MIXED && up_class == mid_class && down_class == mid_class;
        up_class = mid_class;
        mid_class = down_class;
        if (!uniform) decide_row(plane_row(plane, y), up->cells(), mid->cells(), down->cells());
        BitRow* const spare = up;
        up = mid;
        mid = down;
        down = spare;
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
    // Set cells (not 0) flip to 0, unset ones to 1.
    majority_rule(
        EdgePlanes[EDGE_INNER], w, h,
        [](const unsigned char* p) { return ~cell_masks::zero16(p) & cell_masks::ALL; }, 0, 1);
}

void overlay_inner_edges(int w, int h) {
    overlay_inner_edges_rows(w, 0, h);
}

void overlay_inner_edges_rows(int w, int from, int to) {
    static_assert(KEY_SUBJECT == 0, "the overlay clears the cells it makes subject");
    for (int y = from; y < to; ++y) {
        const unsigned char* inner = plane_row(EdgePlanes[EDGE_INNER], y);
        unsigned char* mask = plane_row(KeyMask, y);
        int x = 0;
#if defined(MOKURINA_SIMD_SSE2)
        for (; x + 16 <= w; x += 16) {
            const __m128i edges = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inner + x));
            __m128i* const cells = reinterpret_cast<__m128i*>(mask + x);
            const __m128i unset = _mm_cmpeq_epi8(edges, _mm_setzero_si128());
            _mm_storeu_si128(cells, _mm_and_si128(unset, _mm_loadu_si128(cells)));
        }
#endif
        for (; x < w; ++x) mask[x] = inner[x] != 0 ? KEY_SUBJECT : mask[x];
    }
}

void smooth_key_mask(int w, int h) {
    // Background cells flip to subject, all others to background.
    majority_rule(
        KeyMask, w, h,
        [](const unsigned char* p) { return cell_masks::equal16(p, KEY_BACKGROUND); }, KEY_SUBJECT,
        KEY_BACKGROUND);
}

// Size-limited scan-line flood fill over KeyMask and the two large-grain passes.
//
// The fill explores the whole 4-connected region of the seed's value, marking every
// visited cell 1 in WorkMask and listing up to `limit` of them in PointList; only when
// the region turned out to have at most `limit` cells are the listed cells repainted.
// The passes give the cells of a fill at every free seed cell in raster order; where
// no fill can meet a full seed stack they find the regions by labelling runs instead.
#include "engine/region_fill.h"

#include "engine/cell_masks.h"
#include "engine/cell_rows.h"
#include "engine/scanline_fill.h"
#include "shell/work_buffers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

FillSeed SeedStack[SEED_STACK_CAPACITY + SPAN_SEED_HEADROOM];

}  // namespace

void region_fill(int x, int y, int w, int h, int limit, unsigned char value) {
    // A seed outside the frame or a frame larger than the planes has no region.
    if (w > MAX_FRAME_W || h > MAX_FRAME_H || x < 0 || y < 0 || x >= w || y >= h) return;
    if (WorkMask[static_cast<ptrdiff_t>(y) * MASK_STRIDE + x] != 0) return;

    // Every visited cell counts; the first `limit` of them are listed.
    uint32_t* const list = PointList;
    int count = 0;
    scanline_fill(SeedStack, SEED_STACK_CAPACITY, x, y, w, h,
                  [&](unsigned char*, int sy, int sx, int end) {
                      const int first = count;
                      count += end - sx;
                      if (first >= limit) return;
                      const int listed = count <= limit ? end - sx : limit - first;
                      const uint32_t ref = cell_ref(sx, sy);
                      for (int i = 0; i < listed; ++i)
                          list[first + i] = ref + static_cast<uint32_t>(i);
                  });

    // Paint only a region within the limit; the marks stay either way.
    if (count > limit) return;
    unsigned char* const key = KeyMask;
    for (int i = 0; i < count; ++i) key[list[i]] = value;
}

namespace {

// Calls region_fill at every free cell whose KeyMask value is (SeedOnEqual) or is not
// `seed_value`, in raster order, after clearing WorkMask.
template <bool SeedOnEqual>
void fill_grains_by_scan(int w, int h, int limit, unsigned char seed_value, unsigned char paint) {
    std::memset(WorkMask, 0, static_cast<size_t>(h) * MASK_STRIDE);
    for (int y = 0; y < h; ++y) {
        const unsigned char* const krow = KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        const unsigned char* const wrow = WorkMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        int x = 0;
        while (x < w) {
            // Skip to the next free seed cell sixteen cells at a time. The masks are read
            // afresh after every fill, which marks whole regions.
            using namespace cell_masks;
            for (; x + 16 <= w; x += 16) {
                const uint32_t equal_cells = equal16(krow + x, seed_value);
                const uint32_t seeds = SeedOnEqual ? equal_cells : ~equal_cells & ALL;
                const uint32_t free_seeds = seeds & zero16(wrow + x);
                if (free_seeds != 0) {
                    x += lowest(free_seeds);
                    break;
                }
            }
            if (x >= w) break;
            const bool seeds = SeedOnEqual ? krow[x] == seed_value : krow[x] != seed_value;
            if (wrow[x] == 0 && seeds) region_fill(x, y, w, h, limit, paint);
            ++x;
        }
    }
}

// The same passes by labelling runs. A pass starts with WorkMask clear, so each fill
// starts on a region no earlier fill has entered and, as long as its seed stack never
// fills, visits exactly that 4-connected region; painting changes only cells already
// marked. The pass then comes down to: mark every seed cell, and paint every region of
// at most `limit` cells. The stack cannot fill in a region with P vertically touching
// pairs of runs: each visited span pushes one seed per unvisited run touching it above
// or below, so a fill pushes at most 2P seeds besides its first. Regions are found as
// unions of horizontal runs of equal value; when a region has too many touching pairs,
// or the frame more runs than the table holds, the pass is run by scan instead.
const int RUN_CAPACITY = 1 << 17;

struct RunTable {
    int16_t x0[RUN_CAPACITY];  // the run is cells x0 .. x1-1 of its row
    int16_t x1[RUN_CAPACITY];
    unsigned char value[RUN_CAPACITY];
    int32_t parent[RUN_CAPACITY];        // union-find of the runs of one region
    int32_t cells[RUN_CAPACITY];         // at a region's root: its cells
    int32_t pairs[RUN_CAPACITY];         // at a region's root: its vertically touching run pairs
    int32_t row_first[MAX_FRAME_H + 1];  // runs of row y: row_first[y] .. row_first[y+1]-1
};
RunTable Runs;

int find_root(int run) {
    while (Runs.parent[run] != run) {
        Runs.parent[run] = Runs.parent[Runs.parent[run]];
        run = Runs.parent[run];
    }
    return run;
}

// Joins the regions of two touching runs and counts their pair.
void join_runs(int a, int b) {
    int ra = find_root(a);
    int rb = find_root(b);
    if (ra != rb) {
        if (ra > rb) {
            const int t = ra;
            ra = rb;
            rb = t;
        }
        Runs.parent[rb] = ra;
        Runs.cells[ra] += Runs.cells[rb];
        Runs.pairs[ra] += Runs.pairs[rb];
    }
    ++Runs.pairs[ra];
}

// One run x0 .. end-1 of a row, listed if it is of seed cells; false when the table is
// full.
template <bool SeedOnEqual>
inline bool add_run(const unsigned char* row, int x0, int end, unsigned char seed_value,
                    int& count) {
    const bool seeds = SeedOnEqual ? row[x0] == seed_value : row[x0] != seed_value;
    if (!seeds) return true;
    if (count == RUN_CAPACITY) return false;
    Runs.x0[count] = static_cast<int16_t>(x0);
    Runs.x1[count] = static_cast<int16_t>(end);
    Runs.value[count] = row[x0];
    Runs.parent[count] = count;
    Runs.cells[count] = end - x0;
    Runs.pairs[count] = 0;
    ++count;
    return true;
}

// Bit i set where cell x + i of a row starts a run (differs from its left neighbour,
// or is column 0), for i = 0 .. 15.
inline uint32_t run_starts16(const unsigned char* row, int x) {
    using namespace cell_masks;
    if (x == 0) return ((~same16(row + 1, row) << 1) | 1) & ALL;
    return ~same16(row + x, row + x - 1) & ALL;
}

// Lists the runs of seed cells of one row and marks the row's seed cells 1 in WorkMask,
// every other cell of the row 0; false when the table is full. The runs are found from
// their first cells, a word of cells at a time.
template <bool SeedOnEqual, bool Marks>
bool list_runs(const unsigned char* row, unsigned char* marks, int w, unsigned char seed_value,
               int& count) {
    using cell_rows::Word;
    using cell_rows::WORD_BITS;
    const int words = cell_rows::words_for(w);
    int x0 = 0;  // the run being ended
    for (int k = 0; k < words; ++k) {
        const int x = k * WORD_BITS;
        Word starts = 0;
        for (int i = 0; i < WORD_BITS; i += 16)
            starts |= static_cast<Word>(run_starts16(row, x + i)) << i;
        if (starts == 0) {
            // A word of cells all of the run before: all marked or none.
            const bool seeds = SeedOnEqual ? row[x] == seed_value : row[x] != seed_value;
            if (Marks) std::memset(marks + x, seeds ? 1 : 0, WORD_BITS);
            continue;
        }
        if (Marks)
            for (int i = 0; i < WORD_BITS; i += 16)
                cell_masks::mark16(row + x + i, seed_value, SeedOnEqual, marks + x + i);
        // Runs that start in columns 1 .. w-1 end the run before them.
        starts &= cell_rows::first_bits(w - k * WORD_BITS);
        if (k == 0) starts &= ~static_cast<Word>(1);
        for (; starts != 0; starts &= starts - 1) {
            const int end = k * WORD_BITS + __builtin_ctzll(starts);
            if (!add_run<SeedOnEqual>(row, x0, end, seed_value, count)) return false;
            x0 = end;
        }
    }
    if (!add_run<SeedOnEqual>(row, x0, w, seed_value, count)) return false;
    // Columns from w on are unmarked (the word of cells marked past w included).
    if (Marks) std::memset(marks + w, 0, static_cast<size_t>(MASK_STRIDE - w));
    return true;
}

template <bool SeedOnEqual, bool Marks>
bool fill_grains_by_runs(int w, int h, int limit, unsigned char seed_value, unsigned char paint) {
    int count = 0;
    for (int y = 0; y < h; ++y) {
        Runs.row_first[y] = count;
        const ptrdiff_t offset = static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        if (!list_runs<SeedOnEqual, Marks>(KeyMask + offset, WorkMask + offset, w, seed_value,
                                           count))
            return false;
        if (y == 0) continue;
        // Join the runs of this row with the touching runs of equal value above.
        int a = Runs.row_first[y - 1];
        int b = Runs.row_first[y];
        const int a_end = Runs.row_first[y];
        const int b_end = count;
        while (a < a_end && b < b_end) {
            if (Runs.x0[a] < Runs.x1[b] && Runs.x0[b] < Runs.x1[a] &&
                Runs.value[a] == Runs.value[b])
                join_runs(a, b);
            if (Runs.x1[a] < Runs.x1[b])
                ++a;
            else
                ++b;
        }
    }
    Runs.row_first[h] = count;
    for (int run = 0; run < count; ++run)
        if (Runs.parent[run] == run && 2LL * Runs.pairs[run] + 1 >= SEED_STACK_CAPACITY)
            return false;

    // Every seed cell is marked; paint the regions within the limit. A run's parent
    // never comes after it, so one pass in run order finds every run's root.
    for (int run = 0; run < count; ++run) Runs.parent[run] = Runs.parent[Runs.parent[run]];
    for (int y = 0; y < h; ++y) {
        unsigned char* const krow = KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        for (int run = Runs.row_first[y]; run < Runs.row_first[y + 1]; ++run) {
            if (Runs.cells[Runs.parent[run]] > limit) continue;
            const int x0 = Runs.x0[run];
            std::memset(krow + x0, paint, static_cast<size_t>(Runs.x1[run] - x0));
        }
    }
    return true;
}

// The scan needs the marks itself; it clears WorkMask first, so marks the runs left before
// the table filled do not count.
template <bool SeedOnEqual, bool Marks>
void fill_grains(int w, int h, int limit, unsigned char seed_value, unsigned char paint) {
    if (w < 1 || h < 1 || w > MAX_FRAME_W || h > MAX_FRAME_H) return;
    if (!fill_grains_by_runs<SeedOnEqual, Marks>(w, h, limit, seed_value, paint))
        fill_grains_by_scan<SeedOnEqual>(w, h, limit, seed_value, paint);
}

}  // namespace

void fill_background_grains(int w, int h, int limit) {
    fill_grains<false, true>(w, h, limit, KEY_SUBJECT, KEY_SUBJECT);
}

void erase_subject_grains(int w, int h, int limit) {
    fill_grains<true, true>(w, h, limit, KEY_SUBJECT, KEY_BACKGROUND);
}

void fill_background_grains_unmarked(int w, int h, int limit) {
    fill_grains<false, false>(w, h, limit, KEY_SUBJECT, KEY_SUBJECT);
}

void erase_subject_grains_unmarked(int w, int h, int limit) {
    fill_grains<true, false>(w, h, limit, KEY_SUBJECT, KEY_BACKGROUND);
}

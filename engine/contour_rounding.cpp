// Thin-gap closing and contour rounding.
#include "engine/contour_rounding.h"

#include "engine/cell_masks.h"
#include "engine/scanline_fill.h"
#include "shell/work_buffers.h"

#include <cstddef>
#include <cstring>

const int STEP_OFFSETS[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1},
                                {0, 1},  {1, 1},   {1, 0},  {1, -1}};
const int SEARCH_START[8] = {7, 7, 1, 1, 3, 3, 5, 5};

ContourPoint ContourStore[CONTOUR_CAPACITY];

namespace {

// The full-stack test is made once per popped seed, and the span after it can push up
// to 2,048 seeds more; the storage takes them.
FillSeed MarkSeedStack[MARK_SEED_STACK_CAPACITY + SPAN_SEED_HEADROOM];

inline bool sizes_fit(int w, int h) {
    return w >= 1 && h >= 1 && w <= MAX_FRAME_W && h <= MAX_FRAME_H;
}

inline unsigned char* key_row(int y) {
    return KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
}
inline unsigned char* work_row(int y) {
    return WorkMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
}

}  // namespace

namespace {

// Cells 2 .. w-2 of one row of close_thin_gaps, from the row as it was (`was`), the row
// above as already changed and the row below as it is.
void close_row(const unsigned char* __restrict was, const unsigned char* __restrict up,
               const unsigned char* __restrict down, unsigned char* __restrict row, int w) {
    // Branch-free, so that the compiler works many cells at once: 1 for true, 0 for false.
    for (int x = 2; x <= w - 2; ++x) {
        const unsigned char vertical = (up[x] | down[x]) == KEY_SUBJECT;
        const unsigned char left_vertical = (up[x - 1] | down[x - 1]) == KEY_SUBJECT;
        const unsigned char left_subject = (was[x - 1] == KEY_SUBJECT) | left_vertical;
        const unsigned char right_subject = was[x + 1] == KEY_SUBJECT;
        const unsigned char closes =
            (was[x] != KEY_SUBJECT) & (vertical | (left_subject & right_subject));
        row[x] = static_cast<unsigned char>(was[x] & (closes - 1));  // subject is 0
    }
}

}  // namespace

// In place, raster order: a cell changed earlier in the pass counts as subject. Within a
// row that comes down to a rule on the row as it was: cell x closes when it is not
// subject and either its vertical neighbours are subject (the row above already changed,
// the row below not yet), or its right neighbour is subject and its left one is subject
// or closes vertically. (The left one could also close horizontally, but only when cell
// x itself is subject.) So each row is worked from a copy, all cells alike.
void close_thin_gaps(int w, int h) {
    if (!sizes_fit(w, h) || w < 3 || h < 3) return;
    static unsigned char was[MASK_STRIDE];
    for (int y = 1; y <= h - 2; ++y) {
        unsigned char* const row = key_row(y);
        const unsigned char* const up = row - MASK_STRIDE;
        const unsigned char* const down = row + MASK_STRIDE;
        std::memcpy(was, row, static_cast<size_t>(w));
        // Column 1: its left neighbour, column 0, never closes.
        if (was[1] != KEY_SUBJECT &&
            ((up[1] | down[1]) == KEY_SUBJECT || (was[0] == KEY_SUBJECT && was[2] == KEY_SUBJECT)))
            row[1] = KEY_SUBJECT;
        close_row(was, up, down, row, w);
    }
}

void CALLBACK plot_chord_point(int x, int y, LPARAM paint) {
    const ChordPaint* p = reinterpret_cast<const ChordPaint*>(paint);
    // The frame's outermost rows and columns are left alone, and so is anything beyond
    // the planes whatever size the frame claims.
    if (x > 0 && x < p->w - 1 && y > 0 && y < p->h - 1 && x < MAX_FRAME_W && y < MAX_FRAME_H) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * MASK_STRIDE + x;
        KeyMask[at] = p->value;
        WorkMask[at] = 2;
    }
}

int trace_contour(ContourPoint* points, int capacity, int x0, int y0, int w, int h,
                  unsigned char target) {
    if (!sizes_fit(w, h) || x0 < 0 || y0 < 0 || x0 >= w || y0 >= h) return 1;
    if (capacity < 1) return -2;
    points[0] = {x0, y0};
    int n = 1;
    int cx = x0;
    int cy = y0;
    int d = 2;
    // The walk's state is its cell and direction. Once a state comes back before the
    // start cell did, the walk repeats a loop that leaves the start out and would only
    // end at the capacity: the outcome -2 is known at once (Brent's cycle detection).
    // Walks from the inner cells of small particles often do this; each would otherwise
    // take the full 30,000 steps.
    int saved_x = -1;
    int saved_y = -1;
    int saved_d = -1;
    int power = 1;
    int steps = 0;
    for (;;) {
        d = SEARCH_START[d];
        int tries = 0;
        int nx = 0;
        int ny = 0;
        for (; tries < 8; ++tries, d = (d + 1) & 7) {
            nx = cx + STEP_OFFSETS[d][0];
            ny = cy + STEP_OFFSETS[d][1];
            if (nx >= 0 && nx < w && ny >= 0 && ny < h &&
                KeyMask[static_cast<ptrdiff_t>(ny) * MASK_STRIDE + nx] == target)
                break;
        }
        if (tries == 8) return 1;
        if (n >= capacity) return -2;
        points[n++] = {nx, ny};
        cx = nx;
        cy = ny;
        if (cx == x0 && cy == y0) return n;
        if (cx == saved_x && cy == saved_y && d == saved_d) return -2;
        if (++steps == power) {
            saved_x = cx;
            saved_y = cy;
            saved_d = d;
            power = power < (1 << 30) ? 2 * power : power;
            steps = 0;
        }
    }
}

void mark_region(int x, int y, int w, int h, unsigned char value) {
    if (!sizes_fit(w, h) || x < 0 || y < 0 || x >= w || y >= h) return;
    if (work_row(y)[x] != 0) return;
    // Rounding marks regions with their own value: then KeyMask stays as it is.
    const bool repaint = key_row(y)[x] != value;
    scanline_fill(MarkSeedStack, MARK_SEED_STACK_CAPACITY, x, y, w, h,
                  [value, repaint](unsigned char* krow, int, int sx, int end) {
                      if (repaint) std::memset(krow + sx, value, static_cast<size_t>(end - sx));
                  });
}

namespace {

// Closes the region of subject cell (x, y) whose outline was too long to keep: WorkMask
// 3, so that its other cells do not start outline walks of their own. Each such walk
// runs the full 30,000 steps again, and one after another they froze the preview for
// minutes on comb-like subjects. The region gets no chord, as before; being neither 1
// nor 2, the marks leave the background beside it unwalked, as before.
//
// The closing fill must not end early, or the rest of the region would walk again: its
// seeds go to PointList, which nothing uses while the outlines are traced and which
// holds far more seeds than MarkSeedStack.
void close_long_outline_region(int x, int y, int w, int h) {
    if (work_row(y)[x] != 0) return;
    static_assert(sizeof(FillSeed) == 2 * sizeof(uint32_t), "two PointList entries a seed");
    FillSeed* const seeds = reinterpret_cast<FillSeed*>(PointList);
    const int capacity = POINT_LIST_CAPACITY / 2 - SPAN_SEED_HEADROOM;
    scanline_fill(seeds, capacity, x, y, w, h,
                  [](unsigned char*, int sy, int sx, int end) {
                      std::memset(work_row(sy) + sx, LONG_OUTLINE_MARK,
                                  static_cast<size_t>(end - sx));
                  });
}

void draw_chord(const ChordPaint& paint, const ContourPoint& from, const ContourPoint& to) {
    LineDDA(from.x, from.y, to.x, to.y, plot_chord_point, reinterpret_cast<LPARAM>(&paint));
}

// Marks with 1 the background cells of columns 1..w-2 of `row` that have a subject
// 4-neighbour; `up` and `down` are the rows above and below, or the row itself where
// there is none (a background cell is then its own, background, neighbour).
void decide_growth(const unsigned char* __restrict row, const unsigned char* __restrict up,
                   const unsigned char* __restrict down, unsigned char* __restrict grows, int w) {
    // Branch-free, so that the compiler works many cells at once.
    for (int x = 1; x <= w - 2; ++x) {
        const unsigned char background = row[x] == KEY_BACKGROUND;
        const unsigned char subject_near = (row[x - 1] == KEY_SUBJECT) |
                                           (row[x + 1] == KEY_SUBJECT) | (up[x] == KEY_SUBJECT) |
                                           (down[x] == KEY_SUBJECT);
        grows[x] = background & subject_near;
    }
}

void apply_growth(const unsigned char* __restrict grows, unsigned char* __restrict row, int w) {
    for (int x = 1; x <= w - 2; ++x)
        row[x] = static_cast<unsigned char>(row[x] & (grows[x] - 1));  // subject is 0
}

// Every background cell of columns 1..w-2 with a subject 4-neighbour becomes subject, all
// decided on the mask as it was. A row's decisions are applied once the row below has
// been decided, the last row that reads it.
void grow_subject(int w, int h) {
    static unsigned char decided[2][MASK_STRIDE];
    for (int y = 0; y < h; ++y) {
        const unsigned char* const row = key_row(y);
        const unsigned char* const up = y > 0 ? row - MASK_STRIDE : row;
        const unsigned char* const down = y < h - 1 ? row + MASK_STRIDE : row;
        decide_growth(row, up, down, decided[y & 1], w);
        if (y > 0) apply_growth(decided[(y - 1) & 1], key_row(y - 1), w);
    }
    apply_growth(decided[(h - 1) & 1], key_row(h - 1), w);
}

// The cells among x .. x+15 that may start a walk: free, and subject or right of a
// marked subject cell.
inline uint32_t may_start(const unsigned char* krow, const unsigned char* wrow, int x) {
    using namespace cell_masks;
    return zero16(wrow + x) &
           (zero16(krow + x) | (zero16(krow + x - 1) & equal16(wrow + x - 1, 1)));
}

}  // namespace

void round_contours(int w, int h, int k) {
    if (!sizes_fit(w, h)) return;
    if (k < 1) k = 1;  // the chord length is at least one step
    if (w >= 3) grow_subject(w, h);
    const int kb = k - 1 > 1 ? k - 1 : 1;
    const ChordPaint chords = {KEY_BACKGROUND, w, h};
    std::memset(WorkMask, 0, static_cast<size_t>(h) * MASK_STRIDE);

    for (int y = 0; y < h; ++y) {
        const unsigned char* const krow = key_row(y);
        const unsigned char* const wrow = work_row(y);
        int x = 1;
        while (x <= w - 2) {
            // Skip to a cell that may start a walk, sixteen cells at a time. The masks are
            // read afresh after every walk, whose marks and chords change them.
            for (; x + 17 <= w; x += 16) {
                const uint32_t starts = may_start(krow, wrow, x);
                if (starts != 0) {
                    x += cell_masks::lowest(starts);
                    break;
                }
            }
            if (x > w - 2) break;
            if (wrow[x] != 0) {
                ++x;
                continue;
            }
            if (krow[x] == KEY_SUBJECT) {
                const int n =
                    trace_contour(ContourStore, CONTOUR_CAPACITY, x, y, w, h, KEY_SUBJECT);
                if (n == -2) {
                    close_long_outline_region(x, y, w, h);
                } else if (n < 3) {
                    // A lone cell: nothing happens.
                } else if (n <= SHORT_OUTLINE_POINTS) {
                    // A small particle: worn down by two-step chords, left unmarked.
                    for (int i = 0; i < n - 2; ++i)
                        draw_chord(chords, ContourStore[i], ContourStore[i + 2]);
                } else {
                    mark_region(x, y, w, h, KEY_SUBJECT);
                    for (int i = 0; i < n - k; ++i)
                        draw_chord(chords, ContourStore[i], ContourStore[i + k]);
                }
            } else if (krow[x - 1] == KEY_SUBJECT && wrow[x - 1] == 1) {
                // Background right of a marked subject region: its outline is cut too. A
                // lone cell (1) and a walk too long to keep (-2) get no chord.
                const int n =
                    trace_contour(ContourStore, CONTOUR_CAPACITY, x, y, w, h, KEY_BACKGROUND);
                mark_region(x, y, w, h, KEY_BACKGROUND);
                for (int i = 0; i < n - kb; ++i)
                    draw_chord(chords, ContourStore[i], ContourStore[i + kb]);
            }
            ++x;
        }
    }
}

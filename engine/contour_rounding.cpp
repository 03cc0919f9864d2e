// Thin-gap closing and contour rounding.
#include "engine/contour_rounding.h"

#include "engine/cell_masks.h"
#include "engine/scanline_fill.h"
#include "shell/work_buffers.h"

#include <cstddef>
#include <cstdint>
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

// Whether columns 0..w-1 of a mask row hold a subject cell.
inline bool holds_subject(const unsigned char* row, int w) {
    static_assert(KEY_SUBJECT == 0, "subject cells are the zero bytes");
    return std::memchr(row, KEY_SUBJECT, static_cast<size_t>(w)) != nullptr;
}

// The direction of the step after arriving in direction d, by the neighbourhood of the
// cell: bit e of `around` says the neighbour in direction e holds the walked value. The
// first set bit from SEARCH_START[d] on, or -1 when none is set.
struct StepTable {
    int8_t next[8][256];
};
constexpr StepTable make_step_table() {
    const int search_start[8] = {7, 7, 1, 1, 3, 3, 5, 5};
    StepTable t{};
    for (int d = 0; d < 8; ++d)
        for (int around = 0; around < 256; ++around) {
            int found = -1;
            for (int tries = 0, e = search_start[d]; tries < 8 && found < 0;
                 ++tries, e = (e + 1) & 7)
                if ((around >> e) & 1) found = e;
            t.next[d][around] = static_cast<int8_t>(found);
        }
    return t;
}
constexpr StepTable STEP_AFTER = make_step_table();

// Bit e set where the neighbour of cell p in direction e holds `target`; p must have all
// eight neighbours in the plane.
inline unsigned neighbourhood(const unsigned char* p, unsigned char target) {
    const ptrdiff_t s = MASK_STRIDE;
    return static_cast<unsigned>(p[-s] == target) |
           static_cast<unsigned>(p[-s - 1] == target) << 1 |
           static_cast<unsigned>(p[-1] == target) << 2 |
           static_cast<unsigned>(p[s - 1] == target) << 3 |
           static_cast<unsigned>(p[s] == target) << 4 |
           static_cast<unsigned>(p[s + 1] == target) << 5 |
           static_cast<unsigned>(p[1] == target) << 6 |
           static_cast<unsigned>(p[-s + 1] == target) << 7;
}

// Paints chord point (x, y) (KeyMask paint.value, WorkMask 2) and returns the KeyMask
// value it held, or -1 for a point left alone: the frame's outermost rows and columns,
// and anything beyond the planes whatever size the frame claims.
inline int paint_point(int x, int y, const ChordPaint& paint) {
    if (x <= 0 || x >= paint.w - 1 || y <= 0 || y >= paint.h - 1 || x >= MAX_FRAME_W ||
        y >= MAX_FRAME_H)
        return -1;
    const ptrdiff_t at = static_cast<ptrdiff_t>(y) * MASK_STRIDE + x;
    const unsigned char was = KeyMask[at];
    KeyMask[at] = paint.value;
    WorkMask[at] = 2;
    return was;
}

// One step of the outline walk from (cx, cy), arrived in direction d: the new direction
// and cell, or -1 when the cell has no neighbour of value target. Away from the frame's
// edges the eight neighbours are read at once and the search is a table look-up.
inline int next_step(int cx, int cy, int d, int w, int h, unsigned char target, int* nx, int* ny) {
    if (cx > 0 && cy > 0 && cx < w - 1 && cy < h - 1) {
        const int e = STEP_AFTER.next[d][neighbourhood(
            KeyMask + static_cast<ptrdiff_t>(cy) * MASK_STRIDE + cx, target)];
        if (e >= 0) {
            *nx = cx + STEP_OFFSETS[e][0];
            *ny = cy + STEP_OFFSETS[e][1];
        }
        return e;
    }
    d = SEARCH_START[d];
    for (int tries = 0; tries < 8; ++tries, d = (d + 1) & 7) {
        *nx = cx + STEP_OFFSETS[d][0];
        *ny = cy + STEP_OFFSETS[d][1];
        if (*nx >= 0 && *nx < w && *ny >= 0 && *ny < h &&
            KeyMask[static_cast<ptrdiff_t>(*ny) * MASK_STRIDE + *nx] == target)
            return d;
    }
    return -1;
}

}  // namespace

namespace {

// Cells `from` .. w-2 of one row of close_thin_gaps, from the row as it was (`was`), the
// row above as already changed and the row below as it is.
void close_row(const unsigned char* __restrict was, const unsigned char* __restrict up,
               const unsigned char* __restrict down, unsigned char* __restrict row, int from,
               int w) {
    // Branch-free, so that the compiler works many cells at once: 1 for true, 0 for false.
    for (int x = from; x <= w - 2; ++x) {
        const unsigned char vertical = (up[x] | down[x]) == KEY_SUBJECT;
        const unsigned char left_vertical = (up[x - 1] | down[x - 1]) == KEY_SUBJECT;
        const unsigned char left_subject = (was[x - 1] == KEY_SUBJECT) | left_vertical;
        const unsigned char right_subject = was[x + 1] == KEY_SUBJECT;
        const unsigned char closes =
            (was[x] != KEY_SUBJECT) & (vertical | (left_subject & right_subject));
        row[x] = static_cast<unsigned char>(was[x] & (closes - 1));  // subject is 0
    }
}

#if defined(MOKURINA_SIMD_SSE2)
// close_row in place, sixteen cells at a time from cell 2 on, while whole blocks fit: the
// row as it was is the block itself, the next cells (not yet written) and the last cell
// of the block before, held back before that block was written. Returns the first cell
// not worked; *left is the cell before it as it was.
int close_row_sse2(unsigned char* row, const unsigned char* up, const unsigned char* down, int w,
                   unsigned char* left) {
    const __m128i zero = _mm_setzero_si128();
    __m128i before = _mm_slli_si128(_mm_cvtsi32_si128(row[1]), 15);  // cell 1, top byte
    int x = 2;
    for (; x + 15 <= w - 2; x += 16) {
        const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i was_subject = _mm_cmpeq_epi8(was, zero);
        if (_mm_movemask_epi8(was_subject) == 0xFFFF) {  // all subject: none closes
            before = was;
            continue;
        }
        const __m128i was_left = _mm_or_si128(_mm_slli_si128(was, 1), _mm_srli_si128(before, 15));
        const __m128i was_right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 1));
        const __m128i vertical = _mm_cmpeq_epi8(
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + x))),
            zero);
        const __m128i left_vertical = _mm_cmpeq_epi8(
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x - 1)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + x - 1))),
            zero);
        const __m128i left_subject = _mm_or_si128(_mm_cmpeq_epi8(was_left, zero), left_vertical);
        const __m128i right_subject = _mm_cmpeq_epi8(was_right, zero);
        const __m128i closes = _mm_andnot_si128(
            was_subject, _mm_or_si128(vertical, _mm_and_si128(left_subject, right_subject)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_andnot_si128(closes, was));
        before = was;
    }
    *left = static_cast<unsigned char>(_mm_cvtsi128_si32(_mm_srli_si128(before, 15)));
    return x;
}
#endif

}  // namespace

// In place, raster order: a cell changed earlier in the pass counts as subject. Within a
// row that comes down to a rule on the row as it was: cell x closes when it is not
// subject and either its vertical neighbours are subject (the row above already changed,
// the row below not yet), or its right neighbour is subject and its left one is subject
// or closes vertically. (The left one could also close horizontally, but only when cell
// x itself is subject.) So each row is worked from a copy, all cells alike; the SSE2
// version keeps the copy in its registers.
//
// A cell closes only beside subject cells of its own row or between subject cells above
// and below it: a row without a subject cell stays as it is, and is skipped, when the
// row above or the row below has none either. So does a block of sixteen subject cells.
void close_thin_gaps(int w, int h) {
    if (!sizes_fit(w, h) || w < 3 || h < 3) return;
    static unsigned char was[MASK_STRIDE];
    bool up_holds = holds_subject(key_row(0), w);  // the row above as already changed
    bool row_holds = holds_subject(key_row(1), w);
    for (int y = 1; y <= h - 2; ++y) {
        const bool down_holds = holds_subject(key_row(y + 1), w);
        const bool unchanged = !row_holds && (!up_holds || !down_holds);
        up_holds = row_holds || !unchanged;  // a row worked may have gained one
        row_holds = down_holds;
        if (unchanged) continue;
        unsigned char* const row = key_row(y);
        const unsigned char* const up = row - MASK_STRIDE;
        const unsigned char* const down = row + MASK_STRIDE;
        // Column 1: its left neighbour, column 0, never closes.
        const bool first_closes =
            row[1] != KEY_SUBJECT &&
            ((up[1] | down[1]) == KEY_SUBJECT || (row[0] == KEY_SUBJECT && row[2] == KEY_SUBJECT));
#if defined(MOKURINA_SIMD_SSE2)
        unsigned char left = 0;
        const int x = close_row_sse2(row, up, down, w, &left);
        // The cells left over: from a copy, with the cell before them as it was.
        was[x - 1] = left;
        std::memcpy(was + x, row + x, static_cast<size_t>(w - x));
        close_row(was, up, down, row, x, w);
#else
        std::memcpy(was, row, static_cast<size_t>(w));
        close_row(was, up, down, row, 2, w);
#endif
        if (first_closes) row[1] = KEY_SUBJECT;
    }
}

void CALLBACK plot_chord_point(int x, int y, LPARAM paint) {
    paint_point(x, y, *reinterpret_cast<const ChordPaint*>(paint));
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
        int nx = 0;
        int ny = 0;
        d = next_step(cx, cy, d, w, h, target, &nx, &ny);
        if (d < 0) return 1;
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
    scanline_fill(seeds, capacity, x, y, w, h, [](unsigned char*, int sy, int sx, int end) {
        std::memset(work_row(sy) + sx, LONG_OUTLINE_MARK, static_cast<size_t>(end - sx));
    });
}

// ---- Walks shared between start cells ---------------------------------------------------
//
// On porous masks thousands of start cells walk into the same outline, one too long to
// keep, and each walk took the full 30,000 steps to find that out. A walk is a chain of
// states (cell, arrival direction, value walked), each following from the one before by
// the mask around its cell alone. So every walk that ends at the capacity leaves the
// states it met recorded (in which record, at which step), and a later walk that reaches
// a recorded state follows the records instead of the mask: it comes back to its start
// exactly when one of the start cell's own recorded states lies ahead on that chain
// within the steps left. A walk known to come back is walked again plainly for its
// points (trace_contour); one known not to come back ends at once with -2, as it would
// at the capacity; where the records end, it walks on by itself. Chords change the mask:
// a changed cell marks CHANGED every recorded state whose search for its successor meets
// that cell, and a walk that follows the records up to such a state takes its next step
// from the mask again. The outcome, the points and so every cell are those of the walk
// without records.
//
// The records live in static tables: per cell the directions recorded and its latest
// state (16 MiB) with a bit per cell in front (512 KiB), the states in the order of their
// steps (5.6 MiB) each with a link to the state recorded before it at the same cell
// (5.6 MiB), and 65,536 records; a call that fills them walks the rest plainly. The
// tables are addressed by the cell, so that the look-ups along a walk and around a chord
// cell meet few cache lines. Each call first clears the cells the states of the call
// before named.

const int SHARE_LIMIT = (1 << 21) / 10 * 7;  // most states of one call
const int RECORD_CAPACITY = 1 << 16;
const int UNKNOWN_OUTCOME = 0;

struct WalkRecord {
    int32_t log_start;  // its states in StateLog from here
    int32_t length;     // states recorded: steps 0 .. length-1 of the record
    int32_t next_walk;  // the record the last state leads into, or -1
    int32_t next_step;
};
WalkRecord Records[RECORD_CAPACITY];
// The recorded states in the order of their steps, record after record, and per entry
// whether it is CHANGED.
uint32_t StateLog[SHARE_LIMIT];
uint64_t ChangedBits[SHARE_LIMIT / 64 + 1];
// Per StateLog entry: 1 + the StateLog index of the state recorded before it at the
// same cell, or 0.
uint32_t EarlierState[SHARE_LIMIT];
// Per cell: bits 0-7, bit d / 2 (and 4 + d / 2 for walks of background) where state
// (cell, d) or (cell, d ^ 1) is recorded in this call (the two directions of a bit start
// their searches at the same neighbour, so a change of a cell meets both or neither);
// bit 8, more than one state is recorded at the cell; bit 9, the direction of the latest
// is odd; bits 11-31, 1 + the StateLog index of the latest, or 0. A cell of one state
// (most are) is looked up without reading StateLog.
uint32_t CellStates[MAX_FRAME_W * MAX_FRAME_H];
const uint32_t MORE_STATES = 1u << 8;
const uint32_t ODD_DIRECTION = 1u << 9;
const int LATEST_SHIFT = 11;
// Per cell, one bit: CellStates is not 0. Small enough to stay in the processor's cache
// where CellStates is not: most look-ups end here.
uint64_t RecordedCells[MAX_FRAME_W * MAX_FRAME_H / 64];
static_assert(SHARE_LIMIT < (1 << 21), "StateLog indices fit in 21 bits");
int LogUsed = 0;
int RecordCount = 0;

// The walks of subject and of background share the tables: bit 25 of a state says
// which value it walks.
const uint32_t BACKGROUND_WALK = 1u << 25;
const uint32_t KEY_BITS = (1u << 26) - 1;
inline uint32_t state_key(int x, int y, int d, unsigned char target) {
    return (static_cast<uint32_t>(y) * MASK_STRIDE + static_cast<uint32_t>(x)) << 3 |
           static_cast<uint32_t>(d) | (target == KEY_SUBJECT ? 0 : BACKGROUND_WALK);
}
inline uint32_t cell_of_key(uint32_t key) {
    return (key & (BACKGROUND_WALK - 1)) >> 3;
}
// Bit of a state in CellStates.
inline uint32_t direction_bit(uint32_t key) {
    return 1u << ((key & 7) >> 1 | ((key & BACKGROUND_WALK) != 0 ? 4 : 0));
}

inline bool cell_recorded(uint32_t cell) {
    return (RecordedCells[cell >> 6] >> (cell & 63) & 1) != 0;
}
// The StateLog index of state `key` as recorded last in this call, or -1.
inline int find_state(uint32_t key) {
    if (!cell_recorded(cell_of_key(key))) return -1;
    const uint32_t cell = CellStates[cell_of_key(key)];
    if ((cell & direction_bit(key)) == 0) return -1;
    if ((cell & MORE_STATES) == 0)  // its one state: of this pair of directions
        return ((cell & ODD_DIRECTION) != 0) == ((key & 1) != 0)
                   ? static_cast<int>(cell >> LATEST_SHIFT) - 1
                   : -1;
    for (uint32_t i = cell >> LATEST_SHIFT; i != 0; i = EarlierState[i - 1])
        if ((StateLog[i - 1] & KEY_BITS) == key) return static_cast<int>(i - 1);
    return -1;
}
// The record holding StateLog entry `at`: records lie in StateLog in their order.
inline int record_of(int at) {
    int low = 0;
    int high = RecordCount - 1;
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        if (Records[mid].log_start <= at)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}
// State `key` as recorded last in this call: its record and step.
inline bool lookup_state(uint32_t key, int* walk, int* step) {
    const int at = find_state(key);
    if (at < 0) return false;
    *walk = record_of(at);
    *step = at - Records[*walk].log_start;
    return true;
}
inline void append_state(uint32_t key) {
    const uint32_t cell = cell_of_key(key);
    StateLog[LogUsed] = key;
    const uint32_t was = CellStates[cell];
    EarlierState[LogUsed] = was >> LATEST_SHIFT;
    CellStates[cell] = static_cast<uint32_t>(LogUsed + 1) << LATEST_SHIFT | (was & 0xFF) |
                       direction_bit(key) | (was != 0 ? MORE_STATES : 0) |
                       ((key & 1) != 0 ? ODD_DIRECTION : 0);
    RecordedCells[cell >> 6] |= UINT64_C(1) << (cell & 63);
    ++LogUsed;
}

void start_sharing() {
    std::memset(ChangedBits, 0, static_cast<size_t>(LogUsed / 64 + 1) * sizeof(uint64_t));
    for (int i = 0; i < LogUsed; ++i) {
        const uint32_t cell = cell_of_key(StateLog[i]);
        CellStates[cell] = 0;
        RecordedCells[cell >> 6] = 0;  // every cell recorded in it is cleared here too
    }
    LogUsed = 0;
    RecordCount = 0;
}

// Whether StateLog entry `at` is CHANGED: its successor may have changed since it was
// recorded.
inline bool changed(int at) {
    return (ChangedBits[at >> 6] >> (at & 63) & 1) != 0;
}

// The same for a state not CHANGED.
inline bool lookup_current(uint32_t key, int* walk, int* step) {
    const int at = find_state(key);
    if (at < 0 || changed(at)) return false;
    *walk = record_of(at);
    *step = at - Records[*walk].log_start;
    return true;
}

// Whether the successor of state (cx, cy, d) of a walk over `target` depends on cell
// (qx, qy), one of its eight neighbours: the search meets it before any other neighbour
// of that value.
bool successor_reads(int cx, int cy, int d, unsigned char target, int qx, int qy, int w, int h) {
    if (cx > 0 && cy > 0 && cx < w - 1 && cy < h - 1) {
        // All eight neighbours lie in the frame: the search meets q first when no
        // neighbour of that value comes before it in the search order.
        static const int8_t DIRECTION_OF[9] = {1, 0, 7, 2, -1, 6, 3, 4, 5};
        const int toward_q = DIRECTION_OF[(qy - cy + 1) * 3 + qx - cx + 1];
        const unsigned around =
            neighbourhood(KeyMask + static_cast<ptrdiff_t>(cy) * MASK_STRIDE + cx, target) &
            ~(1u << toward_q);
        const int start = SEARCH_START[d];
        const unsigned in_order = (around >> start | around << (8 - start)) & 0xFF;
        return (in_order & ((1u << ((toward_q - start) & 7)) - 1)) == 0;
    }
    d = SEARCH_START[d];
    for (int tries = 0; tries < 8; ++tries, d = (d + 1) & 7) {
        const int nx = cx + STEP_OFFSETS[d][0];
        const int ny = cy + STEP_OFFSETS[d][1];
        if (nx == qx && ny == qy) return true;
        if (nx >= 0 && nx < w && ny >= 0 && ny < h &&
            KeyMask[static_cast<ptrdiff_t>(ny) * MASK_STRIDE + nx] == target)
            return false;
    }
    return true;
}

// Cell (x, y) changed its value from `was`: every recorded state whose successor depends
// on it (a state of a neighbour whose search meets it first) is marked CHANGED. The
// states of the cell itself are reached only from such states.
// Bit i for cell `first` + i, i = 0 .. 2, recorded; the three cells lie in one row.
inline unsigned recorded_three(uint32_t first) {
    const uint32_t word = first >> 6;
    const uint32_t shift = first & 63;
    uint64_t bits = RecordedCells[word] >> shift;
    if (shift > 61) bits |= RecordedCells[word + 1] << (64 - shift);
    return static_cast<unsigned>(bits & 7);
}

void forget_states_around(int x, int y, unsigned char was, int w, int h) {
    const unsigned char now = KeyMask[static_cast<ptrdiff_t>(y) * MASK_STRIDE + x];
    // Per walked value: does the change flip whether the cell is of that value.
    const bool flips[2] = {(was == KEY_SUBJECT) != (now == KEY_SUBJECT),
                           (was == KEY_BACKGROUND) != (now == KEY_BACKGROUND)};
    // The recorded cells of the 3 x 3 block around (x, y), bit 3 * row + column; the
    // planes end where the frame can, so the block is clipped there.
    const uint32_t cell = static_cast<uint32_t>(y) * MASK_STRIDE + static_cast<uint32_t>(x);
    const bool inner = x > 0 && y > 0 && x < MAX_FRAME_W - 1 && y < MAX_FRAME_H - 1;
    unsigned around = 0;
    for (int row = 0; row < 3; ++row) {
        const int cy = y - 1 + row;
        if (inner) {
            around |= recorded_three(cell + static_cast<uint32_t>((row - 1) * MASK_STRIDE) - 1)
                      << (3 * row);
            continue;
        }
        for (int column = 0; column < 3; ++column) {
            const int cx = x - 1 + column;
            if (cx >= 0 && cy >= 0 && cx < MAX_FRAME_W && cy < MAX_FRAME_H &&
                cell_recorded(static_cast<uint32_t>(cy) * MASK_STRIDE + static_cast<uint32_t>(cx)))
                around |= 1u << (3 * row + column);
        }
    }
    around &= ~(1u << 4);  // the cell itself
    for (; around != 0; around &= around - 1) {
        const int at_block = __builtin_ctz(around);
        const int cx = x - 1 + at_block % 3;
        const int cy = y - 1 + at_block / 3;
        for (unsigned directions =
                 CellStates[static_cast<uint32_t>(cy) * MASK_STRIDE + static_cast<uint32_t>(cx)] &
                 0xFF;
             directions != 0; directions &= directions - 1) {
            const int bit = __builtin_ctz(directions);
            const unsigned char target = bit < 4 ? KEY_SUBJECT : KEY_BACKGROUND;
            const int first = (bit & 3) * 2;  // the bit's two directions share a search
            if (!flips[bit >> 2] || !successor_reads(cx, cy, first, target, x, y, w, h)) continue;
            for (int d = first; d <= first + 1; ++d) {
                const int at = find_state(state_key(cx, cy, d, target));
                if (at >= 0) ChangedBits[at >> 6] |= UINT64_C(1) << (at & 63);
            }
        }
    }
}

const int FOLLOW_ON = 1;  // the records end where the walk goes on by itself

// Where a walk that followed the records goes on by itself.
struct WalkState {
    int x;
    int y;
    int d;
    int taken;  // steps taken
    int leads;  // the record whose last state this is, when nothing follows it yet; or -1
};

// The first CHANGED StateLog entry from `from` on, or `last` if none comes before it.
inline int first_changed(int from, int last) {
    int word = from >> 6;
    uint64_t bits = ChangedBits[word] & (~UINT64_C(0) << (from & 63));
    for (;;) {
        if (bits != 0) {
            const int at = word * 64 + __builtin_ctzll(bits);
            return at < last ? at : last;
        }
        ++word;
        if (word * 64 > last) return last;
        bits = ChangedBits[word];
    }
}

// The recorded states of a walk's start cell: record and step, at most one per direction.
struct StartStates {
    int count;
    int walk[8];
    int step[8];
};

// Step `taken` of the walk from (x0, y0) is state `step` of record `walk`. Follows the
// records: -2 when they show the walk does not come back within the capacity,
// UNKNOWN_OUTCOME when it comes back, FOLLOW_ON (with `at` the state reached) where the
// records end or are cut and the walk must go on by itself.
int follow_records(int walk, int step, int taken, int x0, int y0, int w, int h,
                   unsigned char target, const StartStates& starts, WalkState* at) {
    const int last_step = CONTOUR_CAPACITY - 1;  // the walk stores at most this many steps
    int first = step + 1;                        // state `step` itself is not the start cell
    for (;;) {
        const WalkRecord& r = Records[walk];
        const uint32_t* log = StateLog + r.log_start;
        // The states from `step` on are reached validly up to the first CHANGED one
        // (included) or the record's last.
        const int end = first_changed(r.log_start + step, r.log_start + r.length - 1) - r.log_start;
        if (end >= first) {
            // The start cell among them: by its recorded states, and the last one itself
            // (a CHANGED state may be recorded again, later, under another record).
            const uint32_t start_cell = static_cast<uint32_t>(y0) * MASK_STRIDE + x0;
            int found = cell_of_key(log[end]) == start_cell ? end : -1;
            for (int i = 0; i < starts.count; ++i)
                if (starts.walk[i] == walk && starts.step[i] >= first && starts.step[i] <= end &&
                    (found < 0 || starts.step[i] < found))
                    found = starts.step[i];
            if (found >= 0 && taken + (found - step) <= last_step) return UNKNOWN_OUTCOME;
        }
        taken += end - step;
        if (taken >= last_step) return -2;
        const bool end_changed = changed(r.log_start + end);
        if (end_changed || end < r.length - 1 || r.next_walk < 0) {
            const uint32_t key = log[end];
            const uint32_t cell = cell_of_key(key);
            const bool open_end = !end_changed && r.next_walk < 0;
            if (!open_end) {
                // A CHANGED state: its successor by the mask as it is now, and on along
                // the records if they hold it.
                int nx = 0;
                int ny = 0;
                const int nd = next_step(static_cast<int>(cell % MASK_STRIDE),
                                         static_cast<int>(cell / MASK_STRIDE),
                                         static_cast<int>(key & 7), w, h, target, &nx, &ny);
                if (nd >= 0) {
                    if (nx == x0 && ny == y0) return UNKNOWN_OUTCOME;
                    const uint32_t next = state_key(nx, ny, nd, target);
                    int next_walk = 0;
                    int next_step_at = 0;
                    if (lookup_current(next, &next_walk, &next_step_at)) {
                        walk = next_walk;
                        step = next_step_at;
                        first = step;
                        taken += 1;
                        continue;
                    }
                }
            }
            *at = {static_cast<int>(cell % MASK_STRIDE), static_cast<int>(cell / MASK_STRIDE),
                   static_cast<int>(key & 7), taken, open_end ? walk : -1};
            return FOLLOW_ON;
        }
        walk = r.next_walk;
        step = r.next_step;
        first = step;
        taken += 1;
    }
}

inline int new_record() {
    if (RecordCount >= RECORD_CAPACITY) return -1;
    const int log_start =
        RecordCount > 0 ? Records[RecordCount - 1].log_start + Records[RecordCount - 1].length : 0;
    Records[RecordCount] = {log_start, 0, -1, 0};
    return RecordCount++;
}

// The states a walk met by itself, in phases: the first from its start, one more after
// each stretch it followed the records. Recorded only when the walk ends with -2.
uint32_t WalkStates[CONTOUR_CAPACITY];
struct WalkPhase {
    int32_t from;       // its states in WalkStates from here
    int32_t leads;      // a record whose last state leads to its first state, or -1
    int32_t next_walk;  // the record it ran into, or -1
    int32_t next_step;
};
WalkPhase WalkPhases[CONTOUR_CAPACITY + 1];

// Records the phases of a walk that ended with -2 (`count` states, `phases` phases).
void record_walk(int count, int phases) {
    const int first_at = LogUsed;  // the states of this walk from here
    for (int p = 0; p < phases; ++p) {
        const WalkPhase& phase = WalkPhases[p];
        const int to = p + 1 < phases ? WalkPhases[p + 1].from : count;
        if (to == phase.from) continue;
        const int walk = new_record();
        if (walk < 0) return;
        WalkRecord& r = Records[walk];
        bool whole = true;
        for (int i = phase.from; i < to; ++i) {
            const uint32_t key = WalkStates[i];
            // A state met twice in one walk, or a full table: the record ends before it.
            if (LogUsed >= SHARE_LIMIT || find_state(key) >= first_at) {
                whole = false;
                break;
            }
            append_state(key);
            ++r.length;
        }
        if (r.length == 0) {
            --RecordCount;
            return;
        }
        if (phase.leads >= 0 && Records[phase.leads].next_walk < 0) {
            Records[phase.leads].next_walk = walk;
            Records[phase.leads].next_step = 0;
        }
        if (!whole) return;
        r.next_walk = phase.next_walk;
        r.next_step = phase.next_step;
    }
}

// The walk of subject cell (x0, y0) in frame w x h: the outcome of trace_contour (its
// points in ContourStore) as long as it walks by itself; once it has followed records,
// -2 or UNKNOWN_OUTCOME. A walk that ends with -2 leaves its states recorded.
int shared_walk(int x0, int y0, int w, int h, unsigned char target) {
    const int last_step = CONTOUR_CAPACITY - 1;
    bool followed = false;
    int count = 0;
    int phases = 1;
    WalkPhases[0] = {0, -1, -1, 0};
    ContourStore[0] = {x0, y0};
    int taken = 0;
    int cx = x0;
    int cy = y0;
    int d = 2;
    // A state that comes back before the start cell does: a loop without the start, -2
    // (Brent's cycle detection, as in trace_contour).
    uint32_t saved = UINT32_MAX;
    int power = 1;
    int since = 0;
    StartStates starts;
    starts.count = -1;
    for (;;) {
        int nx = 0;
        int ny = 0;
        d = next_step(cx, cy, d, w, h, target, &nx, &ny);
        if (d < 0) return 1;
        if (taken >= last_step) {
            record_walk(count, phases);
            return -2;
        }
        ++taken;
        if (!followed) ContourStore[taken] = {nx, ny};
        cx = nx;
        cy = ny;
        if (cx == x0 && cy == y0) return followed ? UNKNOWN_OUTCOME : taken + 1;
        const uint32_t key = state_key(cx, cy, d, target);
        if (key == saved) return -2;
        if (++since == power) {
            saved = key;
            power = power < (1 << 30) ? 2 * power : power;
            since = 0;
        }
        int at_walk = 0;
        int at_step = 0;
        if (lookup_current(key, &at_walk, &at_step)) {
            WalkPhases[phases - 1].next_walk = at_walk;
            WalkPhases[phases - 1].next_step = at_step;
            WalkState at;
            if (starts.count < 0) {
                // Nothing is recorded while a walk runs, so they are found once.
                starts.count = 0;
                for (int sd = 0; sd < 8; ++sd)
                    if (lookup_state(state_key(x0, y0, sd, target), &starts.walk[starts.count],
                                     &starts.step[starts.count]))
                        ++starts.count;
            }
            const int outcome =
                follow_records(at_walk, at_step, taken, x0, y0, w, h, target, starts, &at);
            if (outcome == -2) record_walk(count, phases);
            if (outcome != FOLLOW_ON) return outcome;
            followed = true;
            cx = at.x;
            cy = at.y;
            d = at.d;
            taken = at.taken;
            WalkPhases[phases++] = {count, at.leads, -1, 0};
            saved = UINT32_MAX;
            power = 1;
            since = 0;
            continue;
        }
        WalkStates[count++] = key;
    }
}

// The outline walk of a start cell of value `target`: trace_contour's outcome and points.
int walk_outline(int x, int y, int w, int h, unsigned char target) {
    const int n = shared_walk(x, y, w, h, target);
    if (n != UNKNOWN_OUTCOME) return n;
    return trace_contour(ContourStore, CONTOUR_CAPACITY, x, y, w, h, target);
}

// A chord point as plot_chord_point paints it; a cell that changes marks the recorded
// states around it.
inline void paint_chord_cell(int x, int y, const ChordPaint& paint) {
    const int was = paint_point(x, y, paint);
    if (was >= 0 && was != paint.value)
        forget_states_around(x, y, static_cast<unsigned char>(was), paint.w, paint.h);
}

void CALLBACK plot_shared_chord_point(int x, int y, LPARAM paint) {
    paint_chord_cell(x, y, *reinterpret_cast<const ChordPaint*>(paint));
}

// The points LineDDA visits depend on the offset of the line's end from its start alone
// (the Windows test host checks this for every offset up to 16 cells in each axis, from
// two starts). So the points of each such offset are asked of LineDDA once per process
// and kept as offsets from the start; a chord then paints its cells without a call per
// point. They are LineDDA's own answers and depend on nothing else, so they serve every
// later call. Chords reaching farther go through LineDDA point by point.
const int CHORD_REACH = 16;
const int CHORD_SIDE = 2 * CHORD_REACH + 1;
struct ChordShape {
    int8_t known;  // 0 until LineDDA was asked; 1 kept; 2 more points than kept
    int8_t count;
    int8_t dx[CHORD_REACH];
    int8_t dy[CHORD_REACH];
};
ChordShape ChordShapes[CHORD_SIDE * CHORD_SIDE];

void CALLBACK keep_chord_point(int x, int y, LPARAM shape) {
    ChordShape* s = reinterpret_cast<ChordShape*>(shape);
    if (s->count >= CHORD_REACH || x < -CHORD_REACH || x > CHORD_REACH || y < -CHORD_REACH ||
        y > CHORD_REACH) {
        s->known = 2;
        return;
    }
    s->dx[s->count] = static_cast<int8_t>(x);
    s->dy[s->count] = static_cast<int8_t>(y);
    ++s->count;
}

const ChordShape& chord_shape(int dx, int dy) {
    ChordShape& s = ChordShapes[(dy + CHORD_REACH) * CHORD_SIDE + dx + CHORD_REACH];
    if (s.known == 0) {
        s.count = 0;
        s.known = 1;
        LineDDA(0, 0, dx, dy, keep_chord_point, reinterpret_cast<LPARAM>(&s));
    }
    return s;
}

void draw_chord(const ChordPaint& paint, const ContourPoint& from, const ContourPoint& to) {
    const int dx = to.x - from.x;
    const int dy = to.y - from.y;
    if (dx >= -CHORD_REACH && dx <= CHORD_REACH && dy >= -CHORD_REACH && dy <= CHORD_REACH) {
        const ChordShape& s = chord_shape(dx, dy);
        if (s.known == 1) {
            for (int i = 0; i < s.count; ++i)
                paint_chord_cell(from.x + s.dx[i], from.y + s.dy[i], paint);
            return;
        }
    }
    LineDDA(from.x, from.y, to.x, to.y, plot_shared_chord_point, reinterpret_cast<LPARAM>(&paint));
}

// The chords from outline point i to point i + span of ContourStore, for i from 0 while
// i + span < n.
void draw_chords(const ChordPaint& paint, int n, int span) {
    for (int i = 0; i < n - span; ++i) draw_chord(paint, ContourStore[i], ContourStore[i + span]);
}

// Marks with 1 the background cells of columns 1..w-2 of `row` that have a subject
// 4-neighbour; `up` and `down` are the rows above and below, or the row itself where
// there is none (a background cell is then its own, background, neighbour).
void decide_growth(const unsigned char* __restrict row, const unsigned char* __restrict up,
                   const unsigned char* __restrict down, unsigned char* __restrict grows, int from,
                   int w) {
    // Branch-free, so that the compiler works many cells at once.
    for (int x = from; x <= w - 2; ++x) {
        const unsigned char background = row[x] == KEY_BACKGROUND;
        const unsigned char subject_near = (row[x - 1] == KEY_SUBJECT) |
                                           (row[x + 1] == KEY_SUBJECT) | (up[x] == KEY_SUBJECT) |
                                           (down[x] == KEY_SUBJECT);
        grows[x] = background & subject_near;
    }
}

void apply_growth(const unsigned char* __restrict grows, unsigned char* __restrict row, int from,
                  int w) {
    for (int x = from; x <= w - 2; ++x)
        row[x] = static_cast<unsigned char>(row[x] & (grows[x] - 1));  // subject is 0
}

// The decisions of one row: the first columns of the blocks of sixteen cells where a cell
// grows (their decisions in `grows` as 0xFF or 0), and the first cell left to the plain
// version (its decisions from there on as 1 or 0).
struct RowGrowth {
    int blocks;
    int plain_from;
    int16_t block_at[MASK_STRIDE / 16];
};

#if defined(MOKURINA_SIMD_SSE2)
// Cells 1 .. w-2 sixteen at a time while whole blocks fit; only the blocks where a cell
// grows are stored and listed, so that most of the row is neither stored nor applied. A
// subject neighbour is a zero byte, so the smallest of the four neighbours is 0.
void decide_growth_sse2(const unsigned char* row, const unsigned char* up,
                        const unsigned char* down, unsigned char* grows, int w, RowGrowth& out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i background = _mm_set1_epi8(static_cast<char>(KEY_BACKGROUND));
    out.blocks = 0;
    int x = 1;
    for (; x + 16 <= w - 1; x += 16) {
        const auto at = [x](const unsigned char* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
        };
        const __m128i nearest =
            _mm_min_epu8(_mm_min_epu8(at(row - 1), at(row + 1)), _mm_min_epu8(at(up), at(down)));
        const __m128i grow =
            _mm_and_si128(_mm_cmpeq_epi8(at(row), background), _mm_cmpeq_epi8(nearest, zero));
        if (_mm_movemask_epi8(grow) == 0) continue;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(grows + x), grow);
        out.block_at[out.blocks++] = static_cast<int16_t>(x);
    }
    out.plain_from = x;
}
#endif

void decide_row_growth(const unsigned char* row, const unsigned char* up, const unsigned char* down,
                       unsigned char* grows, int w, RowGrowth& out) {
#if defined(MOKURINA_SIMD_SSE2)
    decide_growth_sse2(row, up, down, grows, w, out);
    decide_growth(row, up, down, grows, out.plain_from, w);
#else
    out.blocks = 0;
    out.plain_from = 1;
    decide_growth(row, up, down, grows, 1, w);
#endif
}

void apply_row_growth(const unsigned char* grows, const RowGrowth& decided, unsigned char* row,
                      int w) {
#if defined(MOKURINA_SIMD_SSE2)
    for (int i = 0; i < decided.blocks; ++i) {
        __m128i* const cells = reinterpret_cast<__m128i*>(row + decided.block_at[i]);
        const __m128i grow =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(grows + decided.block_at[i]));
        _mm_storeu_si128(cells, _mm_andnot_si128(grow, _mm_loadu_si128(cells)));
    }
#endif
    apply_growth(grows, row, decided.plain_from, w);
}

// Per row of the frame being rounded: whether it may hold a subject cell (0) in columns
// 0..w-1. A row without one starts no walk: a start cell is subject or right of one.
// The walks never make a cell subject (chords paint background, marked regions keep
// their value), so the flags taken after the growth hold throughout the scan.
bool RowMayHoldSubject[MAX_FRAME_H];

// Every background cell of columns 1..w-2 with a subject 4-neighbour becomes subject, all
// decided on the mask as it was. A row's decisions are applied once the row below has
// been decided, the last row that reads it. A row that neither holds a subject cell nor
// has one above or below has none to grow: it is skipped and stays without one. Fills
// RowMayHoldSubject.
void grow_subject(int w, int h) {
    static unsigned char decided[2][MASK_STRIDE];
    static RowGrowth growth[2];
    bool held[3] = {false, holds_subject(key_row(0), w), h > 1 && holds_subject(key_row(1), w)};
    for (int y = 0; y < h; ++y) {
        // held[0..2]: rows y-1, y and y+1 as they were (false beyond the frame).
        const unsigned char* const row = key_row(y);
        const bool grows = held[0] || held[1] || held[2];
        RowMayHoldSubject[y] = grows;
        if (grows) {
            const unsigned char* const up = y > 0 ? row - MASK_STRIDE : row;
            const unsigned char* const down = y < h - 1 ? row + MASK_STRIDE : row;
            decide_row_growth(row, up, down, decided[y & 1], w, growth[y & 1]);
        }
        if (y > 0 && RowMayHoldSubject[y - 1])
            apply_row_growth(decided[(y - 1) & 1], growth[(y - 1) & 1], key_row(y - 1), w);
        held[0] = held[1];
        held[1] = held[2];
        held[2] = y + 2 < h && holds_subject(key_row(y + 2), w);
    }
    if (RowMayHoldSubject[h - 1])
        apply_row_growth(decided[(h - 1) & 1], growth[(h - 1) & 1], key_row(h - 1), w);
}

// The cells among x .. x+15 that may start a walk: free, and subject or right of a
// marked subject cell.
inline uint32_t may_start(const unsigned char* krow, const unsigned char* wrow, int x) {
    using namespace cell_masks;
    return zero16(wrow + x) &
           (zero16(krow + x) | (zero16(krow + x - 1) & equal16(wrow + x - 1, 1)));
}

// Whether any of the cells x .. x+63 is free (so that it may start a walk).
inline bool may_start64(const unsigned char* wrow, int x) {
    using namespace cell_masks;
    return (zero16(wrow + x) | zero16(wrow + x + 16) | zero16(wrow + x + 32) |
            zero16(wrow + x + 48)) != 0;
}

}  // namespace

void round_contours(int w, int h, int k) {
    if (!sizes_fit(w, h)) return;
    if (k < 1) k = 1;  // the chord length is at least one step
    if (w >= 3) {
        grow_subject(w, h);
    } else {
        for (int y = 0; y < h; ++y) RowMayHoldSubject[y] = true;  // not grown: every row may
    }
    const int kb = k - 1 > 1 ? k - 1 : 1;
    const ChordPaint chords = {KEY_BACKGROUND, w, h};
    std::memset(WorkMask, 0, static_cast<size_t>(h) * MASK_STRIDE);
    start_sharing();

    for (int y = 0; y < h; ++y) {
        if (!RowMayHoldSubject[y]) continue;
        const unsigned char* const krow = key_row(y);
        const unsigned char* const wrow = work_row(y);
        int x = 1;
        while (x <= w - 2) {
            // Skip to a cell that may start a walk: marked stretches 64 cells at a time,
            // then sixteen at a time. The masks are read afresh after every walk, whose
            // marks and chords change them.
            for (; x + 65 <= w; x += 64)
                if (may_start64(wrow, x)) break;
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
                const int n = walk_outline(x, y, w, h, KEY_SUBJECT);
                if (n == -2) {
                    close_long_outline_region(x, y, w, h);
                } else if (n < 3) {
                    // A lone cell: nothing happens.
                } else if (n <= SHORT_OUTLINE_POINTS) {
                    // A small particle: worn down by two-step chords, left unmarked.
                    draw_chords(chords, n, 2);
                } else {
                    mark_region(x, y, w, h, KEY_SUBJECT);
                    draw_chords(chords, n, k);
                }
            } else if (krow[x - 1] == KEY_SUBJECT && wrow[x - 1] == 1) {
                // Background right of a marked subject region: its outline is cut too. A
                // lone cell (1) and a walk too long to keep (-2) get no chord.
                const int n = walk_outline(x, y, w, h, KEY_BACKGROUND);
                mark_region(x, y, w, h, KEY_BACKGROUND);
                draw_chords(chords, n, kb);
            }
            ++x;
        }
    }
}

// Thin-gap closing and contour rounding.
#include "engine/contour_rounding.h"

#include "shell/work_buffers.h"

#include <cstddef>
#include <cstring>

// The size of the frame in process, recorded by the frame pipeline at the start of each
// frame; the chord callback receives nothing else about the frame.
extern int frame_w;
extern int frame_h;

const int STEP_OFFSETS[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1},
                                {0, 1},  {1, 1},   {1, 0},  {1, -1}};
const int SEARCH_START[8] = {7, 7, 1, 1, 3, 3, 5, 5};

ContourPoint ContourStore[CONTOUR_CAPACITY];

namespace {

// As with the region fill, the full-stack test is made once per popped seed and the
// span after it can push up to 2,048 seeds more; the storage takes them.
const int MARK_SEED_STACK_STORAGE = MARK_SEED_STACK_CAPACITY + MAX_FRAME_W + 16;
ContourPoint MarkSeedStack[MARK_SEED_STACK_STORAGE];

inline bool sizes_fit(int w, int h) {
    return w >= 1 && h >= 1 && w <= MAX_FRAME_W && h <= MAX_FRAME_H;
}

}  // namespace

void close_thin_gaps(int w, int h) {
    if (!sizes_fit(w, h)) return;
    for (int y = 1; y <= h - 2; ++y) {
        unsigned char* const row = KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        const unsigned char* const up = row - MASK_STRIDE;
        const unsigned char* const down = row + MASK_STRIDE;
        for (int x = 1; x <= w - 2; ++x) {
            if (row[x] == KEY_SUBJECT) continue;
            // The left neighbour may have been closed a moment ago; that counts.
            if ((up[x] == KEY_SUBJECT && down[x] == KEY_SUBJECT) ||
                (row[x - 1] == KEY_SUBJECT && row[x + 1] == KEY_SUBJECT))
                row[x] = KEY_SUBJECT;
        }
    }
}

void CALLBACK plot_chord_point(int x, int y, LPARAM value) {
    if (x > 0 && x < frame_w - 1 && y > 0 && y < frame_h - 1) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * MASK_STRIDE + x;
        KeyMask[at] = static_cast<unsigned char>(value);
        WorkMask[at] = 2;
    }
}

int trace_contour(ContourPoint* points, int capacity, int x0, int y0, int w, int h,
                  unsigned char target) {
    if (capacity < 1) return -2;
    points[0] = {x0, y0};
    int n = 1;
    int cx = x0;
    int cy = y0;
    int d = 2;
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
    }
}

void mark_region(int x, int y, int w, int h, unsigned char value) {
    if (!sizes_fit(w, h) || x < 0 || y < 0 || x >= w || y >= h) return;
    unsigned char* const key = KeyMask;
    unsigned char* const work = WorkMask;
    if (work[static_cast<ptrdiff_t>(y) * MASK_STRIDE + x] != 0) return;

    const unsigned char target = key[static_cast<ptrdiff_t>(y) * MASK_STRIDE + x];
    int top = 0;
    MarkSeedStack[top++] = {x, y};
    for (;;) {
        if (top >= MARK_SEED_STACK_CAPACITY) break;  // full stack: marking ends here
        const ContourPoint seed = MarkSeedStack[--top];
        const int sy = seed.y;
        unsigned char* const krow = key + static_cast<ptrdiff_t>(sy) * MASK_STRIDE;
        unsigned char* const wrow = work + static_cast<ptrdiff_t>(sy) * MASK_STRIDE;
        int sx = seed.x;
        if (wrow[sx] != 0) {
            if (top == 0) break;
            continue;
        }
        while (sx > 0 && krow[sx - 1] == target && wrow[sx - 1] == 0) --sx;

        const bool has_above = sy > 0;
        const bool has_below = sy < h - 1;
        const unsigned char* const kup = krow - MASK_STRIDE;
        const unsigned char* const wup = wrow - MASK_STRIDE;
        const unsigned char* const kdown = krow + MASK_STRIDE;
        const unsigned char* const wdown = wrow + MASK_STRIDE;
        bool above_open = false;
        bool below_open = false;
        for (int cx = sx; cx < w && krow[cx] == target && wrow[cx] == 0; ++cx) {
            krow[cx] = value;
            wrow[cx] = 1;
            if (has_above) {
                if (kup[cx] == target && wup[cx] == 0) {
                    if (!above_open) MarkSeedStack[top++] = {cx, sy - 1};
                    above_open = true;
                } else {
                    above_open = false;
                }
            }
            if (has_below) {
                if (kdown[cx] == target && wdown[cx] == 0) {
                    if (!below_open) MarkSeedStack[top++] = {cx, sy + 1};
                    below_open = true;
                } else {
                    below_open = false;
                }
            }
        }
        if (top == 0) break;
    }
}

namespace {

void draw_chord(const ContourPoint& from, const ContourPoint& to) {
    LineDDA(from.x, from.y, to.x, to.y, plot_chord_point, KEY_BACKGROUND);
}

// Every background cell of columns 1..w-2 with a subject 4-neighbour becomes subject,
// all decided on the mask as it was. A row's new values are written once the row below
// has been decided, the last row that reads it.
void grow_subject(int w, int h) {
    static unsigned char grow_now[MASK_STRIDE];
    static unsigned char grow_before[MASK_STRIDE];
    unsigned char* decided = grow_now;
    unsigned char* waiting = grow_before;
    for (int y = 0; y < h; ++y) {
        const unsigned char* const row = KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        // A missing row above or below counts as background.
        const unsigned char* const up = y > 0 ? row - MASK_STRIDE : row;
        const unsigned char* const down = y < h - 1 ? row + MASK_STRIDE : row;
        for (int x = 1; x <= w - 2; ++x)
            decided[x] = row[x] == KEY_BACKGROUND &&
                         (row[x - 1] == KEY_SUBJECT || row[x + 1] == KEY_SUBJECT ||
                          up[x] == KEY_SUBJECT || down[x] == KEY_SUBJECT);
        if (y > 0) {
            unsigned char* const above = KeyMask + static_cast<ptrdiff_t>(y - 1) * MASK_STRIDE;
            for (int x = 1; x <= w - 2; ++x)
                if (waiting[x]) above[x] = KEY_SUBJECT;
        }
        unsigned char* const t = decided;
        decided = waiting;
        waiting = t;
    }
    unsigned char* const last = KeyMask + static_cast<ptrdiff_t>(h - 1) * MASK_STRIDE;
    for (int x = 1; x <= w - 2; ++x)
        if (waiting[x]) last[x] = KEY_SUBJECT;
}

}  // namespace

void round_contours(int w, int h, int k) {
    if (!sizes_fit(w, h)) return;
    if (k < 1) k = 1;  // the chord length is at least one step
    if (w >= 3) grow_subject(w, h);
    const int kb = k - 1 > 1 ? k - 1 : 1;
    std::memset(WorkMask, 0, static_cast<size_t>(h) * MASK_STRIDE);

    for (int y = 0; y < h; ++y) {
        const unsigned char* const krow = KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        const unsigned char* const wrow = WorkMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        for (int x = 1; x <= w - 2; ++x) {
            if (wrow[x] != 0) continue;
            if (krow[x] == KEY_SUBJECT) {
                const int n =
                    trace_contour(ContourStore, CONTOUR_CAPACITY, x, y, w, h, KEY_SUBJECT);
                if (n < 3) continue;  // a lone cell, or an outline too long to keep
                if (n <= SHORT_OUTLINE_POINTS) {
                    // A small particle: worn down by short chords, left unmarked.
                    for (int i = 0; i + 2 < n; ++i)
                        draw_chord(ContourStore[i], ContourStore[i + 2]);
                } else {
                    mark_region(x, y, w, h, KEY_SUBJECT);
                    for (int i = 0; i + k < n; ++i)
                        draw_chord(ContourStore[i], ContourStore[i + k]);
                }
            } else if (krow[x - 1] == KEY_SUBJECT && wrow[x - 1] == 1) {
                // Background right of a marked subject region: its outline is cut too.
                const int n =
                    trace_contour(ContourStore, CONTOUR_CAPACITY, x, y, w, h, KEY_BACKGROUND);
                mark_region(x, y, w, h, KEY_BACKGROUND);
                for (int i = 0; i + kb < n; ++i) draw_chord(ContourStore[i], ContourStore[i + kb]);
            }
        }
    }
}

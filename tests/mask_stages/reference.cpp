/*
 * Computes the expected cells of each mask stage on plain pictures. One scan-line fill serves the
 * size-limited fill, both grain passes and the marking in contour rounding; the work picture
 * records visited cells and is shared by successive fills, so whoever starts a pass clears it.
 * Contour rounding grows the subject, then scans for outlines, traces each one, marks its region
 * and cuts chords across it with the line stepper. The order of seeds, scans and writes is part of
 * the result, because later steps read cells that earlier ones changed.
 */
#include "tests/mask_stages/reference.h"

#include <algorithm>
#include <cstdlib>

namespace {

const size_t STACK_CAPACITY = 50000;

// The scan-line fill shared by the size-limited fill and the region marking. With
// `paint_now` the cells get `value` as they are visited and nothing is listed.
void scanline_fill(Picture& key, Picture& work, int x, int y, int limit, uint8_t value,
                   bool paint_now, RefFillStats* stats, size_t capacity = STACK_CAPACITY) {
    if (work.at(x, y) != 0) return;
    const uint8_t target = key.at(x, y);
    std::vector<std::pair<int, int>> stack;
    std::vector<std::pair<int, int>> list;
    stack.push_back({x, y});
    long count = 0;
    for (;;) {
        // The stack is tested once per span, before the pop, so a span can push it past
        // `capacity`. Ending here does not cancel the fill: the cells found so far are still
        // painted if they are within the limit.
        if (stack.size() >= capacity) {
            if (stats) stats->stack_filled = true;
            break;
        }
        auto [sx, sy] = stack.back();
        stack.pop_back();
        // Another span may have covered this seed since it was pushed.
        if (work.at(sx, sy) != 0) {
            if (stack.empty()) break;
            continue;
        }
        while (sx > 0 && key.at(sx - 1, sy) == target && work.at(sx - 1, sy) == 0) --sx;
        bool above_open = false;
        bool below_open = false;
        for (int cx = sx; cx < key.w && key.at(cx, sy) == target && work.at(cx, sy) == 0; ++cx) {
            // The mark, not the paint, ends the fill: `value` may equal `target`, as when a
            // subject region is marked with 0.
            work.at(cx, sy) = 1;
            if (paint_now) {
                key.at(cx, sy) = value;
            } else {
                ++count;
                // Counting and marking go on past the limit although listing stops. With limit 3,
                // a region of 4 cells ends up fully marked and unpainted.
                if (count <= limit) list.push_back({cx, sy});
            }
            if (sy > 0) {
                if (key.at(cx, sy - 1) == target && work.at(cx, sy - 1) == 0) {
                    // One seed is pushed per open run of the neighbouring row: above a span of
                    // five cells, a row "..#.." gives seeds at its first and fourth cells.
                    if (!above_open) stack.push_back({cx, sy - 1});
                    above_open = true;
                } else {
                    above_open = false;
                }
            }
            if (sy < key.h - 1) {
                if (key.at(cx, sy + 1) == target && work.at(cx, sy + 1) == 0) {
                    if (!below_open) stack.push_back({cx, sy + 1});
                    below_open = true;
                } else {
                    below_open = false;
                }
            }
            if (stats) stats->most_pending = std::max(stats->most_pending, stack.size());
        }
        if (stack.empty()) break;
    }
    if (paint_now || count > limit) return;
    for (auto [lx, ly] : list) key.at(lx, ly) = value;
}

}  // namespace

void ref_mark_region(Picture& key, Picture& work, int x, int y, uint8_t value,
                     RefFillStats* stats) {
    scanline_fill(key, work, x, y, 0, value, true, stats);
}

void ref_region_fill(Picture& key, Picture& work, int x, int y, int limit, uint8_t value,
                     RefFillStats* stats) {
    scanline_fill(key, work, x, y, limit, value, false, stats);
}

void ref_fill_background_grains(Picture& key, Picture& work, int limit, RefFillStats* stats) {
    std::fill(work.cells.begin(), work.cells.end(), 0);
    for (int y = 0; y < key.h; ++y)
        for (int x = 0; x < key.w; ++x)
            if (work.at(x, y) == 0 && key.at(x, y) != 0)
                ref_region_fill(key, work, x, y, limit, 0, stats);
}

void ref_erase_subject_grains(Picture& key, Picture& work, int limit, RefFillStats* stats) {
    // Marks of the background pass would act as walls around filled holes. Cleared, they count: a
    // ring of 10 cells around 2 filled ones measures 12.
    std::fill(work.cells.begin(), work.cells.end(), 0);
    for (int y = 0; y < key.h; ++y)
        for (int x = 0; x < key.w; ++x)
            if (work.at(x, y) == 0 && key.at(x, y) == 0)
                ref_region_fill(key, work, x, y, limit, 2, stats);
}

void ref_complete_edges(Picture& edges, int level) {
    struct Probe {
        int dx, dy;  // probe cell
        int bridge_cells;
        int level;
    };
    // Direction unit steps: right, down, down-left, down-right.
    const int steps[4][2] = {{1, 0}, {0, 1}, {-1, 1}, {1, 1}};
    std::vector<std::pair<int, int>> list;
    // Probes read this copy, so a bridge never serves as the start or end of another.
    const Picture original = edges;
    // Starts keep four cells away from the right and bottom borders. A probe lies gap + 1 cells
    // off, so `level` may be at most 3; only the down-left probe needs a border test of its own.
    for (int y = 0; y <= edges.h - 5; ++y)
        for (int x = 0; x <= edges.w - 5; ++x) {
            if (original.at(x, y) == 0) continue;
            for (int gap = 1; gap <= level; ++gap)
                for (const auto& s : steps) {
                    // For gap 2 to the right of x = 10 the probe is 13 and the bridge fills 11 and
                    // 12.
                    const int px = x + s[0] * (gap + 1), py = y + s[1] * (gap + 1);
                    if (px < 0 || original.at(px, py) == 0) continue;
                    for (int i = 1; i <= gap; ++i) list.push_back({x + s[0] * i, y + s[1] * i});
                }
        }
    for (auto [bx, by] : list) edges.at(bx, by) = 1;
}

void ref_close_thin_gaps(Picture& key) {
    for (int y = 1; y <= key.h - 2; ++y)
        for (int x = 1; x <= key.w - 2; ++x) {
            if (key.at(x, y) == 0) continue;
            const bool vertical = key.at(x, y - 1) == 0 && key.at(x, y + 1) == 0;
            const bool horizontal = key.at(x - 1, y) == 0 && key.at(x + 1, y) == 0;
            // Writing in place lets a closed cell count as subject for the cells after it: in
            // "#..#", once the first gap cell closes vertically, the second closes too.
            if (vertical || horizontal) key.at(x, y) = 0;
        }
}

std::vector<std::pair<int, int>> ref_line_points(int x1, int y1, int x2, int y2) {
    const int dx = x2 - x1, dy = y2 - y1;
    const int n = std::max(std::abs(dx), std::abs(dy));
    const bool x_major = std::abs(dx) > std::abs(dy);
    const int minor = x_major ? std::abs(dy) : std::abs(dx);
    const int major_sign = (x_major ? dx : dy) < 0 ? -1 : 1;
    const int minor_sign = (x_major ? dy : dx) < 0 ? -1 : 1;
    std::vector<std::pair<int, int>> points;
    for (int i = 0; i < n; ++i) {
        // Nearest to i * minor / n; an exact half rounds towards the start.
        const long num = 2L * i * minor - n;
        const long den = 2L * n;
        // This divides rounding up, with negative numerators handled apart because C++ truncates
        // towards zero. From (0, 0) to (4, 2), i = 1, 2, 3 give num 0, 4, 8 over 8, so offsets 0,
        // 1, 1.
        const long off = num <= 0 ? -((-num) / den) : (num + den - 1) / den;
        const int major_at = i * major_sign;
        const int minor_at = static_cast<int>(off) * minor_sign;
        if (x_major)
            points.push_back({x1 + major_at, y1 + minor_at});
        else
            points.push_back({x1 + minor_at, y1 + major_at});
    }
    return points;
}

int ref_trace_contour(const Picture& key, std::vector<std::pair<int, int>>& points, int capacity,
                      int x0, int y0, uint8_t target) {
    // The directions run counter-clockwise on screen from up: 0 up, 2 left, 4 down, 6 right, odd
    // ones diagonal.
    static const int step_x[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    static const int step_y[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    points.clear();
    points.push_back({x0, y0});
    int cx = x0, cy = y0, d = 2;
    for (;;) {
        // The search restarts one direction back after a straight step and two after a diagonal
        // one, which keeps the outside on the walker's right. The initial d = 2 makes the first
        // probe up-left.
        d = (d % 2 == 0) ? (d + 7) % 8 : (d + 6) % 8;
        int found = -1;
        for (int t = 0; t < 8; ++t) {
            const int dd = (d + t) % 8;
            const int nx = cx + step_x[dd], ny = cy + step_y[dd];
            if (nx >= 0 && nx < key.w && ny >= 0 && ny < key.h && key.at(nx, ny) == target) {
                found = dd;
                break;
            }
        }
        if (found < 0) return 1;
        // This also ends a walk that does not come back to its start within `capacity` points.
        if (static_cast<int>(points.size()) >= capacity) return -2;
        d = found;
        cx += step_x[d];
        cy += step_y[d];
        points.push_back({cx, cy});
        // The start is stored twice, so a region of two cells returns 3.
        if (cx == x0 && cy == y0) return static_cast<int>(points.size());
    }
}

void ref_round_contours(Picture& key, Picture& work, int strength) {
    const int w = key.w, h = key.h;
    // Cells are collected first and painted afterwards, so the subject grows by one cell only.
    std::vector<std::pair<int, int>> grown;
    for (int y = 0; y < h; ++y)
        for (int x = 1; x <= w - 2; ++x) {
            if (key.at(x, y) != 2) continue;
            bool next_to_subject = key.at(x - 1, y) == 0 || key.at(x + 1, y) == 0;
            if (y > 0 && key.at(x, y - 1) == 0) next_to_subject = true;
            if (y < h - 1 && key.at(x, y + 1) == 0) next_to_subject = true;
            if (next_to_subject) grown.push_back({x, y});
        }
    for (auto [gx, gy] : grown) key.at(gx, gy) = 0;

    // Background outlines use chords one step shorter, but at least 1: strength 5 gives 4, and
    // strength 1 stays 1.
    const int kb = static_cast<int>(std::max(strength - 1LL, 1LL));
    std::fill(work.cells.begin(), work.cells.end(), 0);
    std::vector<std::pair<int, int>> points;
    auto chord = [&](int from, int to) {
        for (auto [px, py] : ref_line_points(points[from].first, points[from].second,
                                             points[to].first, points[to].second))
            if (px > 0 && px < w - 1 && py > 0 && py < h - 1) {
                key.at(px, py) = 2;
                // Mark 2 keeps the scan from starting a walk on a chord cell. The chord's end is
                // left out, as in the line stepper.
                work.at(px, py) = 2;
            }
    };
    for (int y = 0; y < h; ++y)
        for (int x = 1; x <= w - 2; ++x) {
            if (work.at(x, y) != 0) continue;
            if (key.at(x, y) == 0) {
                const int n = ref_trace_contour(key, points, 30000, x, y, 0);
                if (n == -2) {
                    // An outline too long to keep: its region is closed (WorkMask 3)
                    // so that no other cell of it walks again.
                    // Its closing fill has a stack of PointList's size.
                    const Picture before = work;
                    scanline_fill(key, work, x, y, 0, 0, true, nullptr, 4194304 / 2 - 2048);
                    // Comparing with `before` picks out the cells this fill marked. As 3 they fail
                    // the test for mark 1 below, so background beside this region starts no walk
                    // from it.
                    for (size_t i = 0; i < work.cells.size(); ++i)
                        if (before.cells[i] == 0 && work.cells[i] != 0) work.cells[i] = 3;
                    continue;
                }
                if (n == 1) continue;
                if (n <= 25) {
                    // Small outlines get chords of two steps and no region mark, so cells still 0
                    // afterwards are walked again when the scan reaches them.
                    for (int i = 0; i <= n - 3; ++i) chord(i, i + 2);
                } else {
                    // Marking comes before the chords, which would otherwise split the region and
                    // stop the fill.
                    ref_mark_region(key, work, x, y, 0);
                    // With n = 30 and strength 5 the last chord runs from 24 to 29, the closing
                    // point. A strength of n or more draws none.
                    for (long long i = 0; i <= n - 1LL - strength; ++i)
                        chord(static_cast<int>(i), static_cast<int>(i + strength));
                }
            } else if (key.at(x - 1, y) == 0 && work.at(x - 1, y) == 1) {
                // Background is walked only from a cell whose left neighbour is marked subject.
                // Results 1 and -2 need no branch, as the loop below then draws nothing.
                const int n = ref_trace_contour(key, points, 30000, x, y, 2);
                ref_mark_region(key, work, x, y, 2);
                for (long long i = 0; i <= n - 1LL - kb; ++i)
                    chord(static_cast<int>(i), static_cast<int>(i + kb));
            }
        }
}

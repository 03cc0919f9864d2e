// The size-limited scan-line fill and the region marking written straight from their
// description, on plain pictures, for the fuzz targets to compare with. The seed stack
// and the cell list are growable and reused from call to call, so that the reference
// costs no allocation per fill.
#pragma once

#include "fuzz/fuzz_common.h"

#include <utility>
#include <vector>

namespace fuzz {

const size_t REFERENCE_STACK_CAPACITY = 50000;

// With `paint_now` (the marking) each visited cell gets `value` at once and nothing is
// listed; otherwise visited cells are listed up to `limit` and painted at the end if
// the region has at most `limit` cells.
inline void reference_fill(Cells& key, Cells& work, int x, int y, long long limit, uint8_t value,
                           bool paint_now) {
    static std::vector<std::pair<int, int>> stack;
    static std::vector<std::pair<int, int>> list;
    if (work.at(x, y) != 0) return;
    const uint8_t target = key.at(x, y);
    stack.clear();
    list.clear();
    stack.push_back({x, y});
    long long count = 0;
    for (;;) {
        if (stack.size() >= REFERENCE_STACK_CAPACITY) break;
        int sx = stack.back().first;
        const int sy = stack.back().second;
        stack.pop_back();
        if (work.at(sx, sy) != 0) {
            if (stack.empty()) break;
            continue;
        }
        while (sx > 0 && key.at(sx - 1, sy) == target && work.at(sx - 1, sy) == 0) --sx;
        bool above_open = false, below_open = false;
        for (int cx = sx; cx < key.w && key.at(cx, sy) == target && work.at(cx, sy) == 0; ++cx) {
            work.at(cx, sy) = 1;
            if (paint_now) {
                key.at(cx, sy) = value;
            } else if (++count <= limit) {
                list.push_back({cx, sy});
            }
            if (sy > 0) {
                const bool open = key.at(cx, sy - 1) == target && work.at(cx, sy - 1) == 0;
                if (open && !above_open) stack.push_back({cx, sy - 1});
                above_open = open;
            }
            if (sy < key.h - 1) {
                const bool open = key.at(cx, sy + 1) == target && work.at(cx, sy + 1) == 0;
                if (open && !below_open) stack.push_back({cx, sy + 1});
                below_open = open;
            }
        }
        if (stack.empty()) break;
    }
    if (paint_now || count > limit) return;
    for (const auto& c : list) key.at(c.first, c.second) = value;
}

// The two large-grain passes: WorkMask cleared, then a fill at every free seed cell.
inline void reference_grains(Cells& key, Cells& work, long long limit, bool subject_seeds) {
    std::fill(work.v.begin(), work.v.end(), 0);
    for (int y = 0; y < key.h; ++y)
        for (int x = 0; x < key.w; ++x) {
            const bool seed = subject_seeds ? key.at(x, y) == 0 : key.at(x, y) != 0;
            if (work.at(x, y) == 0 && seed)
                reference_fill(key, work, x, y, limit, subject_seeds ? 2 : 0, false);
        }
}

}  // namespace fuzz

namespace fuzz {

// The 8-neighbour boundary walk: 1 for a lone start, -2 when `capacity` points were
// stored before the walk closed, else the number of points (start counted twice).
inline int reference_trace(Cells& key, std::vector<std::pair<int, int>>& points, int capacity,
                           int x0, int y0, uint8_t target) {
    static const int DX[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    static const int DY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    static const int START[8] = {7, 7, 1, 1, 3, 3, 5, 5};
    points.assign(1, {x0, y0});
    int cx = x0, cy = y0, d = 2;
    for (;;) {
        d = START[d];
        int t = 0;
        for (; t < 8; ++t, d = (d + 1) % 8) {
            const int nx = cx + DX[d], ny = cy + DY[d];
            if (nx >= 0 && nx < key.w && ny >= 0 && ny < key.h && key.at(nx, ny) == target) break;
        }
        if (t == 8) return 1;
        if (static_cast<int>(points.size()) >= capacity) return -2;
        cx += DX[d];
        cy += DY[d];
        points.push_back({cx, cy});
        if (cx == x0 && cy == y0) return static_cast<int>(points.size());
    }
}

// A background cell between two subject cells, vertically or horizontally, becomes
// subject; in place, raster order, inner cells only.
inline void reference_close_gaps(Cells& key) {
    for (int y = 1; y + 1 < key.h; ++y)
        for (int x = 1; x + 1 < key.w; ++x)
            if (key.at(x, y) != 0 && ((key.at(x, y - 1) == 0 && key.at(x, y + 1) == 0) ||
                                      (key.at(x - 1, y) == 0 && key.at(x + 1, y) == 0)))
                key.at(x, y) = 0;
}

}  // namespace fuzz

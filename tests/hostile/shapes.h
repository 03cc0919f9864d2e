// Hostile shapes shared by the hostile-input table and the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A one-cell path spiralling inwards from the top-left corner of a w x h picture
// (row-major, no stride), clockwise, with one-cell walls between its turns: `on` on
// the path, `off` elsewhere. It is one 4-connected region as long as the picture
// allows, and its outline is as long as outlines get.
inline void draw_spiral(std::vector<uint8_t>& cells, int w, int h, uint8_t on, uint8_t off) {
    cells.assign(static_cast<std::size_t>(w) * h, off);
    int x = 0, y = 0;
    auto put = [&]() {
        if (x >= 0 && x < w && y >= 0 && y < h) cells[static_cast<std::size_t>(y) * w + x] = on;
    };
    auto walk = [&](int dx, int dy, int length) {
        for (int i = 0; i < length; ++i) {
            x += dx;
            y += dy;
            put();
        }
    };
    put();
    int across = w - 1, down = h - 1;
    walk(1, 0, across);
    walk(0, 1, down);
    walk(-1, 0, across);
    for (;;) {
        if ((down -= 2) < 1) break;
        walk(0, -1, down);
        if ((across -= 2) < 1) break;
        walk(1, 0, across);
        if ((down -= 2) < 1) break;
        walk(0, 1, down);
        if ((across -= 2) < 1) break;
        walk(-1, 0, across);
    }
}

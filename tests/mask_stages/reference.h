// Plain reference versions of the fill, completion and rounding stages, written
// straight from their descriptions on pictures without stride, with growable lists
// and no shortcuts. The plug-in's stages must give the same cells.
#pragma once

#include "tests/mask_stages/masks.h"

#include <cstddef>
#include <utility>
#include <vector>

struct RefFillStats {
    size_t most_pending = 0;  // largest number of seeds pending at once
    bool stack_filled = false;
};

void ref_region_fill(Picture& key, Picture& work, int x, int y, int limit, uint8_t value,
                     RefFillStats* stats = nullptr);
void ref_fill_background_grains(Picture& key, Picture& work, int limit,
                                RefFillStats* stats = nullptr);
void ref_erase_subject_grains(Picture& key, Picture& work, int limit,
                              RefFillStats* stats = nullptr);

// The marking fill of contour rounding: the same scan-line fill without limit or list,
// painting each cell `value` and marking it 1 as it is visited.
void ref_mark_region(Picture& key, Picture& work, int x, int y, uint8_t value,
                     RefFillStats* stats = nullptr);

void ref_complete_edges(Picture& edges, int level);

void ref_close_thin_gaps(Picture& key);

// The cells a straight line from (x1, y1) towards (x2, y2) visits: the start included,
// the end excluded, one per unit of the longer axis; the other coordinate is the
// nearest to the ideal line, a tie staying on the start's side.
std::vector<std::pair<int, int>> ref_line_points(int x1, int y1, int x2, int y2);

int ref_trace_contour(const Picture& key, std::vector<std::pair<int, int>>& points, int capacity,
                      int x0, int y0, uint8_t target);
// `strength` at least 1.
void ref_round_contours(Picture& key, Picture& work, int strength);

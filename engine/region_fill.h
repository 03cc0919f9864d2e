// Size-limited scan-line flood fill over KeyMask, and the large-grain passes on it.
#pragma once

const int SEED_STACK_CAPACITY = 50000;
const int HAND_FILL_LIMIT = 4194304;

// Repaints the 4-connected region of equal KeyMask value around (x, y) with `value`,
// but only if it has at most `limit` cells. Every visited cell is marked 1 in
// WorkMask; a non-zero WorkMask cell is closed. Requires 0 <= x < w <= 2048,
// 0 <= y < h <= 2048, 0 <= limit <= 4194304.
void region_fill(int x, int y, int w, int h, int limit, unsigned char value);

// Background regions of at most `limit` cells become subject. WorkMask rows 0..h-1 are
// left marked as by a fill at every free seed cell in raster order.
void fill_background_grains(int w, int h, int limit);
// Subject regions of at most `limit` cells become background; WorkMask as above.
void erase_subject_grains(int w, int h, int limit);

// The same passes, KeyMask alike, for a caller that reads none of their WorkMask marks
// (the pipeline, whose later stages clear WorkMask before they read it): rows 0..h-1 of
// WorkMask are left undefined, which spares the passes most of their writes.
void fill_background_grains_unmarked(int w, int h, int limit);
void erase_subject_grains_unmarked(int w, int h, int limit);

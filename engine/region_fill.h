// Size-limited scan-line flood fill over KeyMask, and the large-grain passes on it.
#pragma once

const int SEED_STACK_CAPACITY = 50000;
const int HAND_FILL_LIMIT = 4194304;

// Repaints the 4-connected region of equal KeyMask value around (x, y) with `value`,
// but only if it has at most `limit` cells. Every visited cell is marked 1 in
// WorkMask; a non-zero WorkMask cell is closed. Requires 0 <= x < w <= 2048,
// 0 <= y < h <= 2048, 0 <= limit <= 4194304.
void region_fill(int x, int y, int w, int h, int limit, unsigned char value);

// Background regions of at most `limit` cells become subject.
void fill_background_grains(int w, int h, int limit);
// Subject regions of at most `limit` cells become background.
void erase_subject_grains(int w, int h, int limit);

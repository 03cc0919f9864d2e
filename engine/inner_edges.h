// The inner edge map (EDGE_INNER) and the diagonal majority rule that cleans it and
// smooths KeyMask.
#pragma once

// EDGE_INNER <- 1 where |EDGE_MAP_A - EDGE_MAP_B| exceeds the row's threshold, else 0. Rows above
// the split row (h * edge_split_pct / 100) use 255 - edge_sens_upper, the others
// 255 - edge_sens_lower.
void build_inner_edge_map(int w, int h, int edge_sens_upper, int edge_sens_lower,
                          int edge_split_pct);

// The diagonal majority rule on EDGE_INNER (class: set or not): a cell of columns 0..w-2
// and rows 0..h-2 whose class differs from at least three of its four diagonal
// neighbours (outside the image: 0) flips, 0 to 1 and anything else to 0. Decided on
// the plane as it was; frames of one row or column have no such cell.
void despeckle_inner_edges(int w, int h);

// KeyMask <- 0 wherever EDGE_INNER is set.
void overlay_inner_edges(int w, int h);
// The same for rows from .. to-1 only.
void overlay_inner_edges_rows(int w, int from, int to);

// The diagonal majority rule on KeyMask (class: 2 or not): 2 flips to 0, anything else
// to 2.
void smooth_key_mask(int w, int h);

// Sobel edge line maps: per pixel the largest of the three channels' gradient
// magnitudes, clamped to 255.
#pragma once

// Builds the map of an RGB plane (b, g, r bytes, RGB_STRIDE rows) into edge plane
// `target` (EDGE_MAP_B or EDGE_MAP_A): for every pixel the maximum over blue, green and
// red of sobel_magnitude of that channel (same borders). The channels are read in
// place; the channel and temporary planes of a plain build are left untouched.
void build_edge_line_map(int w, int h, const unsigned char* rgb, int target);

// Sobel gradient magnitude of byte plane src into byte plane dst (both MASK_STRIDE),
// rows 0..h-1 and columns 0..w-1: the integer part of sqrt(gx^2 + gy^2), at most 255.
// A missing row above or below, and the missing column left of column 0, repeat the
// border row or column; column w-1 copies the result of column w-2.
// Frames of one row or one column (not met in the plug-in's normal use) extend the
// same rule: with h = 1 the row is its own upper and lower neighbour, and with w = 1
// the column is its own left and right neighbour. Nothing outside rows 0..h-1 and
// columns 0..w-1 is read or written.
void sobel_magnitude(const unsigned char* src, unsigned char* dst, int w, int h);

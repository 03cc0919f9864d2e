// Sobel edge line maps: per pixel the largest of the three channels' gradient
// magnitudes, clamped to 255.
#pragma once

// Builds the map of an RGB plane (b, g, r bytes, RGB_STRIDE rows) into edge plane
// `target`, using edge plane `scratch` for one channel at a time and plane 4 for the
// magnitude of the second and third channel.
void build_edge_line_map(int w, int h, const unsigned char* rgb, int scratch, int target);

// Sobel gradient magnitude of byte plane src into byte plane dst (both MASK_STRIDE).
void sobel_magnitude(const unsigned char* src, unsigned char* dst, int w, int h);

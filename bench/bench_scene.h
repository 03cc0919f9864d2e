// A realistic frame pair for benchmarks of the keying stages and the whole pipeline.
#pragma once

#include <cstdint>

// Fills rows 0..h-1, columns 0..w-1 of RgbA and RgbB (the working buffers must exist;
// 1 <= w, h <= 2048). Image B is a textured background: smooth colour gradients, a
// value-noise texture and a tile grid. Image A is the same background under its own
// sensor noise with a subject covering about a third of the frame: a soft-edged
// ellipse of skin and clothing tones with its own texture, part of the clothing close
// to the background colour. Sensor noise: about 2 levels (standard deviation) per
// channel, independent in the two images. The same size and seed give the same pair.
void make_bench_scene(int w, int h, uint32_t seed = 1);

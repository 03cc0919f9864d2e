// Shared fixture and pictures for the tests of the first keying stages.
#pragma once

#include "shell/work_buffers.h"
#include "tests/keying_stages/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The working buffers exist for every test of a suite.
class WorkBuffersTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { allocate_work_buffers(); }
    static void TearDownTestSuite() { release_work_buffers(); }
    void SetUp() override { ASSERT_TRUE(work_buffers_exist()); }
};

struct FrameSize {
    int w;
    int h;
};

inline std::string size_name(FrameSize s) {
    return std::to_string(s.w) + "x" + std::to_string(s.h);
}

// Frame sizes the plug-in admits, from the smallest to the largest, odd ones included.
inline std::vector<FrameSize> all_sizes() {
    return {{1, 1},   {2, 2},     {1, 7},    {7, 1},    {2, 9},      {9, 2},
            {3, 3},   {5, 4},     {17, 13},  {64, 48},  {97, 61},    {720, 3},
            {3, 480}, {333, 251}, {2048, 2}, {2, 2048}, {2048, 2048}};
}

// A small deterministic generator (xorshift).
struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 1) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// Copies between a working buffer and a reference plane of the same layout.
inline void put(unsigned char* buffer, const reference::Plane& plane) {
    std::memcpy(buffer, plane.data(), plane.size());
}
inline reference::Plane take(const unsigned char* buffer, size_t bytes) {
    return reference::Plane(buffer, buffer + bytes);
}

// The cells of rows 0..h-1 and columns 0..w-1 of two byte planes that differ, as text
// (at most a few), or "" when they agree.
inline std::string byte_plane_difference(const reference::Plane& expected,
                                         const unsigned char* actual, int w, int h) {
    std::string out;
    int shown = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = y * MASK_STRIDE + x;
            if (expected[i] != actual[i] && shown++ < 5)
                out += "(" + std::to_string(x) + "," + std::to_string(y) + ") expected " +
                       std::to_string(expected[i]) + " got " + std::to_string(actual[i]) + "; ";
        }
    return out;
}

// True when no byte of the plane outside rows 0..h-1, columns 0..w-1 differs from `fill`.
inline bool untouched_outside(const unsigned char* plane, int w, int h, unsigned char fill) {
    for (int y = 0; y < MAX_FRAME_H; ++y) {
        const unsigned char* row = plane + y * MASK_STRIDE;
        const int from = y < h ? w : 0;
        for (int x = from; x < MASK_STRIDE; ++x)
            if (row[x] != fill) return false;
    }
    return true;
}

// Byte-plane pictures for the majority rule and the inner edge map: `set` and `unset`
// are the two values drawn.
enum class Pattern {
    empty,
    full,
    random_sparse,
    random_half,
    random_dense,
    checkerboard,
    horizontal_lines,
    vertical_lines,
    diagonal_lines,
    spiral,
    single_cells
};

inline std::vector<Pattern> all_patterns() {
    return {Pattern::empty,
            Pattern::full,
            Pattern::random_sparse,
            Pattern::random_half,
            Pattern::random_dense,
            Pattern::checkerboard,
            Pattern::horizontal_lines,
            Pattern::vertical_lines,
            Pattern::diagonal_lines,
            Pattern::spiral,
            Pattern::single_cells};
}

inline bool pattern_cell(Pattern p, int x, int y, int w, int h, Random& random) {
    switch (p) {
        case Pattern::empty:
            return false;
        case Pattern::full:
            return true;
        case Pattern::random_sparse:
            return random.below(100) < 3;
        case Pattern::random_half:
            return random.below(2) == 0;
        case Pattern::random_dense:
            return random.below(100) < 90;
        case Pattern::checkerboard:
            return ((x + y) & 1) == 0;
        case Pattern::horizontal_lines:
            return y % 4 == 1;
        case Pattern::vertical_lines:
            return x % 5 == 2;
        case Pattern::diagonal_lines:
            return (x - y + 4096) % 6 == 0 || (x + y) % 9 == 0;
        case Pattern::spiral: {
            // Square rings one cell thick, two cells apart.
            const int ring = std::min(std::min(x, y), std::min(w - 1 - x, h - 1 - y));
            return ring % 2 == 0;
        }
        case Pattern::single_cells:
            return x % 3 == 1 && y % 3 == 1;
    }
    return false;
}

// Draws pattern p into rows 0..h-1, columns 0..w-1 of `plane`.
inline void draw_pattern(reference::Plane& plane, Pattern p, int w, int h, unsigned char set,
                         unsigned char unset, uint32_t seed) {
    Random random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            plane[y * MASK_STRIDE + x] = pattern_cell(p, x, y, w, h, random) ? set : unset;
}

// Test masks for the fill, completion and rounding stages: plain w x h byte pictures
// (no stride), drawn from strings or generated, and their transfer into the planes.
#pragma once

#include "shell/work_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> cells;  // row-major, w * h

    Picture() = default;
    Picture(int width, int height, uint8_t fill)
        : w(width), h(height), cells(width * height, fill) {}
    uint8_t& at(int x, int y) { return cells[static_cast<size_t>(y) * w + x]; }
    uint8_t at(int x, int y) const { return cells[static_cast<size_t>(y) * w + x]; }
    bool operator==(const Picture& o) const { return w == o.w && h == o.h && cells == o.cells; }
};

// '#' subject (0), '.' background (2); for edge maps '#' is 1 and '.' is 0.
Picture key_picture(const std::vector<std::string>& rows);
Picture edge_picture(const std::vector<std::string>& rows);
// Back to the drawing, for readable failures: 0 '#', 2 '.', 1 'o', anything else '?'.
std::string draw_key(const Picture& p);
std::string draw_edges(const Picture& p);

// A plane (MASK_STRIDE rows) to and from a picture. Loading clears all 2048 rows first,
// with `outside` in the cells beyond the picture, so that reads beyond the frame show.
void load_plane(unsigned char* plane, const Picture& p, uint8_t outside = 0);
Picture read_plane(const unsigned char* plane, int w, int h);
// True when every cell of rows 0..2047 outside the w x h frame still holds `outside`.
bool outside_untouched(const unsigned char* plane, int w, int h, uint8_t outside);
// The same with `beside` in the rows of the frame and `below` in the rows beneath it.
bool outside_holds(const unsigned char* plane, int w, int h, uint8_t beside, uint8_t below);

// Generators: values `on` and `off` of the cells.
enum class Pattern {
    random_half,    // independent cells, half on
    random_sparse,  // about one in eight on
    checkerboard,
    stripes_h,  // one-cell lines every other row
    stripes_v,
    spiral,  // a one-cell spiral path of `on`
    full,
    empty,
    blobs,  // a large noisy blob with specks and holes
    comb,   // full rows alternating with rows of single-cell teeth
};
Picture make_pattern(Pattern pattern, int w, int h, uint8_t on, uint8_t off, uint32_t seed);
const char* pattern_name(Pattern pattern);

// The working buffers exist for every test of this area.
class PlanesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
};

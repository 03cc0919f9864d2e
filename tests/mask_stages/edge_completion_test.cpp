// Edge completion of the inner edge map (edge plane 5).
#include "engine/edge_completion.h"

#include "tests/mask_stages/masks.h"
#include "tests/mask_stages/reference.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks the stage that joins two set cells lying two or three steps apart to the right, down,
// down-right or down-left by setting the cells between them. Small hand-drawn maps pin down the
// rules first, and larger generated maps are then compared with ref_complete_edges. Every map goes
// through complete(), which loads it into the shared inner edge plane, runs the stage there and
// reads the result back. The plane is overwritten on each call, so one Picture can serve for
// several levels without an earlier result leaking into the next.
class EdgeCompletionTest : public PlanesTest {};

// Cells beyond the frame hold 1 while the stage runs: a probe that read outside the
// frame would find a set cell there and bridge towards it.
const uint8_t OUTSIDE = 1;

// Returns the frame as the stage leaves it; `before` itself stays unchanged, so callers can
// compare against it or run it again at another level. The outside check is an EXPECT because
// gtest's ASSERT macros need a function returning void.
Picture complete(const Picture& before, int level) {
    load_plane(EdgePlanes[EDGE_INNER], before, OUTSIDE);
    complete_edges(before.w, before.h, level);
    // Must follow the stage and use the same fill value as the load. The returned picture covers
    // the w by h frame alone, so a stray write beyond it would show up here and not in the
    // callers' comparisons.
    EXPECT_TRUE(outside_untouched(EdgePlanes[EDGE_INNER], before.w, before.h, OUTSIDE));
    return read_plane(EdgePlanes[EDGE_INNER], before.w, before.h);
}

// One hand-drawn map and its result at both levels, '#' for a set cell and '.' for a clear one.
// All three drawings need the same size. A gap counts only if its left or upper end, for down-left
// its upper end, has x < w-4 and y < h-4, hence the blank columns and rows: in a 7x5 map the start
// cells are columns 0 to 2 of row 0.
struct CompletionCase {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> level1;  // expected after level 1
    std::vector<std::string> level2;  // expected after level 2
};

// Coordinates are (column, row). In "bridges never build on bridges", (0,0) and (2,0) yield (1,0).
// That new cell lies two above (1,2), so (1,1) would be set too if probes saw fresh bridges. In
// the case for probes left of column 0, a probe from (1,0) to (-1,2) would meet the outside fill
// and wrongly set (0,1). With w=7 and h=6 the last start cell is (2,1); its three-step probes end
// at column 5 and row 4.
TEST_F(EdgeCompletionTest, ClosesGapsOfOneAndTwoCells) {
    // clang-format off
    const CompletionCase cases[] = {
        {"one cell to the right closes at both levels",
         {"#.#....", ".......", ".......", ".......", "......."},
         {"###....", ".......", ".......", ".......", "......."},
         {"###....", ".......", ".......", ".......", "......."}},
        {"two cells to the right close at level 2 only",
         {"#..#...", ".......", ".......", ".......", "......."},
         {"#..#...", ".......", ".......", ".......", "......."},
         {"####...", ".......", ".......", ".......", "......."}},
        {"three cells never close",
         {"#...#....", ".........", ".........", ".........", "........."},
         {"#...#....", ".........", ".........", ".........", "........."},
         {"#...#....", ".........", ".........", ".........", "........."}},
        {"one and two cells downwards",
         {"#...#....", ".........", "#........", "....#....", ".........", "........."},
         {"#...#....", "#........", "#........", "....#....", ".........", "........."},
         {"#...#....", "#...#....", "#...#....", "....#....", ".........", "........."}},
        {"down-right diagonals",
         {"#....#..", "........", "..#.....", "........", "........", ".....#..",
          "........", "........"},
         {"#....#..", ".#......", "..#.....", "........", "........", ".....#..",
          "........", "........"},
         {"#....#..", ".#......", "..#.....", "...#....", "....#...", ".....#..",
          "........", "........"}},
        {"down-left diagonals are found from their upper end",
         {"..#...#....", "...........", "#..........", "...#.......", "...........",
          "...........", "...........", "..........."},
         {"..#...#....", ".#.........", "#..........", "...#.......", "...........",
          "...........", "...........", "..........."},
         {"..#...#....", ".#...#.....", "#...#......", "...#.......", "...........",
          "...........", "...........", "..........."}},
        {"a knight's move is not joined",
         {"#......", ".......", ".#.....", ".......", "......."},
         {"#......", ".......", ".#.....", ".......", "......."},
         {"#......", ".......", ".#.....", ".......", "......."}},
        {"bridges never build on bridges",
         {"#.#....", ".......", ".#.....", ".......", "......."},
         {"###....", ".......", ".#.....", ".......", "......."},
         {"###....", ".......", ".#.....", ".......", "......."}},
        {"bridge cells already set stay set",
         {"###....", "#......", "#......", ".......", "......."},
         {"###....", "##.....", "#......", ".......", "......."},
         {"###....", "##.....", "#......", ".......", "......."}},
        {"gaps whose left or upper end lies in the last four columns or rows stay open",
         {"...#.#.", ".......", "#......", ".......", "#.#.#..", "......."},
         {"...#.#.", ".......", "#......", ".......", "#.#.#..", "......."},
         {"...#.#.", ".......", "#......", ".......", "#.#.#..", "......."}},
        {"the last start cell reaches column w-2 and row h-2",
         {".......", "..#..#.", ".......", ".......", "..#..#.", "......."},
         {".......", "..#..#.", ".......", ".......", "..#..#.", "......."},
         {".......", "..####.", "..##...", "..#.#..", "..#..#.", "......."}},
        {"down-left probes left of column 0 find nothing",
         {"###....", ".......", ".......", ".......", ".......", "......."},
         {"###....", ".......", ".......", ".......", ".......", "......."},
         {"###....", ".......", ".......", ".......", ".......", "......."}},
        {"down-left across one cell from column 2",
         {"..#....", ".......", "#......", ".......", ".......", "......."},
         {"..#....", ".#.....", "#......", ".......", ".......", "......."},
         {"..#....", ".#.....", "#......", ".......", ".......", "......."}},
        {"down-left across two cells from column 3",
         {"...#....", "........", "........", "#.......", "........", "........"},
         {"...#....", "........", "........", "#.......", "........", "........"},
         {"...#....", "..#.....", ".#......", "#.......", "........", "........"}},
        {"an empty map stays empty",
         {".....", ".....", ".....", ".....", "....."},
         {".....", ".....", ".....", ".....", "....."},
         {".....", ".....", ".....", ".....", "....."}},
        {"set cells only in the last four columns and rows change nothing",
         {"..#.#.", "...#.#", "#.#.#.", ".#.#.#", "#.#.#.", ".#.#.#"},
         {"..#.#.", "...#.#", "#.#.#.", ".#.#.#", "#.#.#.", ".#.#.#"},
         {"..#.#.", "...#.#", "#.#.#.", ".#.#.#", "#.#.#.", ".#.#.#"}},
    };
    // clang-format on
    for (const CompletionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both levels start from this same map; level 2 is not run on top of the level 1 result.
        const Picture before = edge_picture(c.before);
        EXPECT_EQ(draw_edges(complete(before, 1)), draw_edges(edge_picture(c.level1)));
        EXPECT_EQ(draw_edges(complete(before, 2)), draw_edges(edge_picture(c.level2)));
    }
}

// Start cells need x < w-4 and y < h-4, so one short side is enough to rule them all out: 4x9 has
// rows to start from but no columns, 9x4 the reverse. For 1x1 both limits are -3, which has to
// count as an empty range.
TEST_F(EdgeCompletionTest, FramesUnderFiveCellsHaveNoStartCells) {
    const int sizes[][2] = {{1, 1}, {2, 2}, {4, 4}, {4, 9}, {9, 4}, {1, 2048}, {2048, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        const Picture before = make_pattern(Pattern::checkerboard, size[0], size[1], 1, 0, 0);
        EXPECT_EQ(complete(before, 2), before);
    }
}

// Levels outside the track bar's 0..2: above 2 acts as 2, below 0 as 1, 0 does nothing.
TEST_F(EdgeCompletionTest, LevelsOutsideTheRangeActAsTheNearestLevel) {
    // The map has to contain gaps of both lengths, otherwise the three expected pictures would
    // coincide and the rows below could not tell the levels apart.
    const Picture before = make_pattern(Pattern::random_sparse, 40, 30, 1, 0, 5);
    Picture as_one = before;
    ref_complete_edges(as_one, 1);
    Picture as_two = before;
    ref_complete_edges(as_two, 2);
    // The expected pointers refer to the local pictures above, which must stay alive and
    // unmodified through the loop. INT_MIN and INT_MAX also catch arithmetic on the level that
    // would overflow.
    const struct {
        int level;
        const Picture* expected;
    } cases[] = {{0, &before}, {-1, &as_one},   {INT_MIN, &as_one},
                 {3, &as_two}, {1000, &as_two}, {INT_MAX, &as_two}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(complete(before, c.level), *c.expected);
    }
}

// Each pattern at each size and level against the reference, the seeds counted up
// from `seed`.
void expect_matches_reference(const std::vector<Pattern>& patterns,
                              const std::vector<std::pair<int, int>>& sizes, uint32_t seed) {
    // The nesting order fixes which seed each map gets. Starting from 11, the first size takes 11
    // at level 1 and 12 at level 2, and the second size starts at 13. Inserting a pattern or size
    // therefore shifts the seeds of everything after it.
    for (Pattern pattern : patterns)
        for (const auto& size : sizes)
            for (int level : {1, 2}) {
                SCOPED_TRACE(std::string(pattern_name(pattern)) + " " + std::to_string(size.first) +
                             "x" + std::to_string(size.second) + " level " + std::to_string(level));
                const Picture before = make_pattern(pattern, size.first, size.second, 1, 0, seed++);
                Picture expected = before;
                ref_complete_edges(expected, level);
                // Stops at the first mismatch, but a failed ASSERT leaves only this helper; the
                // calling test carries on after the call.
                ASSERT_EQ(complete(before, level), expected);
            }
}

// Ten patterns, ten sizes and two levels give 200 maps, seeded 11 to 210. The 5x5 frame has a
// single start cell, and 2048x7 has just three start rows.
TEST_F(EdgeCompletionTest, MatchesReference) {
    expect_matches_reference({Pattern::random_half, Pattern::random_sparse, Pattern::checkerboard,
                              Pattern::stripes_h, Pattern::stripes_v, Pattern::spiral,
                              Pattern::full, Pattern::empty, Pattern::blobs, Pattern::comb},
                             {{5, 5},
                              {6, 5},
                              {5, 7},
                              {9, 9},
                              {17, 13},
                              {31, 64},
                              {64, 48},
                              {255, 129},
                              {720, 480},
                              {2048, 7}},
                             11);
}

// Frames whose start columns (w-4), bridge columns or last column end at, just before or
// just after a boundary of 32 or 64 cells: the stage decides a machine word of cells at
// once, and probes reach two and three cells into the neighbouring word.
TEST_F(EdgeCompletionTest, WidthsAroundWordBoundariesMatchReference) {
    std::vector<std::pair<int, int>> sizes;
    // At width 36 the start columns are 0 to 31, exactly 32 cells, and the probes from column 31
    // land in columns 33 and 34. Widths 35 and 37 give one start column fewer and one more; 67 to
    // 69 do the same around 64.
    for (int w : {31, 32, 33, 35, 36, 37, 63, 64, 65, 67, 68, 69, 127, 128, 129, 132, 133})
        sizes.push_back({w, 9});
    expect_matches_reference(
        {Pattern::random_half, Pattern::random_sparse, Pattern::comb, Pattern::checkerboard}, sizes,
        5);
}

// A dense map of the largest frame lists far more bridges than PointList holds
// (up to twelve per start cell at level 2); exactly the bridges found from the
// unchanged map are set all the same.
TEST_F(EdgeCompletionTest, DenseLargestFrameMatchesReference) {
    // Twelve is four directions times three bridges: one for a gap of one cell and two for a gap
    // of two.
    const Pattern patterns[] = {Pattern::checkerboard, Pattern::random_half, Pattern::comb,
                                Pattern::stripes_v};
    for (Pattern pattern : patterns)
        for (int level : {1, 2}) {
            SCOPED_TRACE(std::string(pattern_name(pattern)) + " level " + std::to_string(level));
            // The seed is fixed here, so both levels of a pattern work on the same map.
            const Picture before = make_pattern(pattern, MAX_FRAME_W, MAX_FRAME_H, 1, 0, 3);
            Picture expected = before;
            ref_complete_edges(expected, level);
            ASSERT_EQ(complete(before, level), expected);
        }
}

}  // namespace

// The inner edge map's split row and thresholds, the diagonal majority rule on drawn
// pictures (speckles, lines, checkerboards, the image border), the overlay, and every
// pass against its plain version on random and adversarial planes at all sizes.
#include "engine/inner_edges.h"

#include "tests/keying_stages/fixture.h"

namespace {

// Tests write a plane as rows of text with draw, run a pass on the work buffers and read the
// result back with picture, so expected results can be written as text too. Larger planes are
// compared byte by byte with the plain versions in the reference namespace.
class InnerEdgesTest : public WorkBuffersTest {
  protected:
    // Draws rows of characters into `plane` ('#' -> set, '.' -> unset); returns w, h.
    static FrameSize draw(unsigned char* plane, const std::vector<std::string>& rows,
                          unsigned char set, unsigned char unset) {
        // The filler 0x77 is what the tests later pass to untouched_outside; change it in both
        // places.
        std::memset(plane, 0x77, BYTE_PLANE_BYTES);
        const int h = static_cast<int>(rows.size());
        // The width comes from the first row, so there must be at least one row and all rows must
        // be equally long.
        const int w = static_cast<int>(rows[0].size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                plane[y * MASK_STRIDE + x] = rows[y][x] == '#' ? set : unset;
        return {w, h};
    }
    // Any value other than `set` becomes '.', so this shows the class of a cell but not its exact
    // value.
    static std::vector<std::string> picture(const unsigned char* plane, FrameSize s,
                                            unsigned char set) {
        std::vector<std::string> rows;
        for (int y = 0; y < s.h; ++y) {
            std::string row;
            for (int x = 0; x < s.w; ++x) row += plane[y * MASK_STRIDE + x] == set ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }
};

// ---- build_inner_edge_map ---------------------------------------------------------------

struct SplitCase {
    int h;
    // The split row is h * split_pct / 100 rounded down: 481 rows at 70 percent give 336.7, so row
    // 336 is the first to use the lower threshold, and 7 rows at 50 percent give row 3.
    int split_pct;
    int first_lower_row;  // rows from here on use the lower threshold
};

TEST_F(InnerEdgesTest, SplitRowChoosesTheThreshold) {
    // Upper threshold 255 - 225 = 30, lower 255 - 200 = 55; a difference of 40 is an
    // edge only above the split row.
    const SplitCase cases[] = {
        {480, 70, 336}, {481, 70, 336}, {480, 100, 480}, {480, 0, 0}, {7, 50, 3}, {1, 100, 1},
    };
    for (const SplitCase& c : cases) {
        const int w = 5;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < w; ++x) {
                // Against this constant 100 the other map alternates between 140 and 60, so the
                // difference of 40 occurs with both signs in every row.
                EdgePlanes[EDGE_MAP_B][y * MASK_STRIDE + x] = 100;
                EdgePlanes[EDGE_MAP_A][y * MASK_STRIDE + x] =
                    static_cast<unsigned char>(x % 2 ? 140 : 60);
            }
        build_inner_edge_map(w, c.h, 225, 200, c.split_pct);
        // ASSERT ends the test at the first wrong cell; a misplaced split row would otherwise
        // report every cell of the rows concerned.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(EdgePlanes[EDGE_INNER][y * MASK_STRIDE + x],
                          y < c.first_lower_row ? 1 : 0)
                    << "h " << c.h << " pct " << c.split_pct << " row " << y;
    }
}

TEST_F(InnerEdgesTest, DifferenceMustExceedTheThreshold) {
    // Row 0 above the split (threshold 30), row 1 below it (threshold 55), in both
    // directions of the difference.
    const int differences[] = {29, 30, 31, 54, 55, 56};
    // Each of the six differences takes two columns: in column 2i map A is the brighter one, in
    // column 2i + 1 map B is.
    const int w = 12;
    for (int i = 0; i < 6; ++i)
        for (int y = 0; y < 2; ++y) {
            EdgePlanes[EDGE_MAP_B][y * MASK_STRIDE + 2 * i] = 100;
            EdgePlanes[EDGE_MAP_A][y * MASK_STRIDE + 2 * i] =
                static_cast<unsigned char>(100 + differences[i]);
            EdgePlanes[EDGE_MAP_B][y * MASK_STRIDE + 2 * i + 1] =
                static_cast<unsigned char>(100 + differences[i]);
            EdgePlanes[EDGE_MAP_A][y * MASK_STRIDE + 2 * i + 1] = 100;
        }
    // Two rows at 50 percent put the split at row 1, so each row gets its own threshold.
    build_inner_edge_map(w, 2, 225, 200, 50);
    for (int i = 0; i < 6; ++i)
        for (int side = 0; side < 2; ++side) {
            // The comparison is strict: a difference of 30 is no edge and 31 is one. In the next
            // row the same holds for 55 and 56.
            EXPECT_EQ(EdgePlanes[EDGE_INNER][2 * i + side], differences[i] > 30 ? 1 : 0)
                << differences[i];
            EXPECT_EQ(EdgePlanes[EDGE_INNER][MASK_STRIDE + 2 * i + side],
                      differences[i] > 55 ? 1 : 0)
                << differences[i];
        }
}

// ---- the diagonal majority rule -------------------------------------------------------------

struct RuleCase {
    const char* name;
    // Both pictures must have the same size, since the result is read back with the size of the
    // first.
    std::vector<std::string> before;
    std::vector<std::string> after;
};

// Pictures for both instances: '#' is the set class (plane 5: 1, KeyMask: 2).
std::vector<RuleCase> rule_cases() {
    // The rule behind these pictures: a cell flips when at least three of its four diagonal
    // neighbours belong to the other class. Diagonals outside the frame count as unset, and the
    // last row and column are read but not changed. On the diagonal line, the end cell (1, 1) has
    // one set diagonal, (2, 2), and three unset ones, so it is cleared; (2, 2) has two of each and
    // stays.
    return {
        {"lone set cell is cleared",
         {".....", "..#..", ".....", "....."},
         {".....", ".....", ".....", "....."}},
        {"lone hole among four set diagonals is filled",
         {"#####", "#####", "##.##", "#####", "#####"},
         {".####", "#####", "#####", "#####", "#####"}},
        {"lone set diagonals around a hole are cleared, the hole filled",
         {".....", ".#.#.", ".....", ".#.#.", "....."},
         {".....", ".....", "..#..", ".....", "....."}},
        {"horizontal line clear of the last row and column",
         {"......", ".####.", "......", "......"},
         {"......", "......", "......", "......"}},
        {"vertical line",
         {"....", ".#..", ".#..", ".#..", "....", "...."},
         {"....", "....", "....", "....", "....", "...."}},
        {"diagonal line keeps its inner cells",
         {"......", ".#....", "..#...", "...#..", "....#.", "......"},
         {"......", "......", "..#...", "...#..", "......", "......"}},
        {"checkerboard keeps all but a set (0, 0)",
         {"#.#.#", ".#.#.", "#.#.#", ".#.#."},
         {"..#.#", ".#.#.", "#.#.#", ".#.#."}},
        {"checkerboard with (0, 0) unset is unchanged",
         {".#.#.", "#.#.#", ".#.#.", "#.#.#"},
         {".#.#.", "#.#.#", ".#.#.", "#.#.#"}},
        {"lone cells of the last row and column stay",
         {".....", "....#", ".....", ".#..."},
         {".....", "....#", ".....", ".#..."}},
        {"set border cells need both inner diagonals",
         {"####", "####", "####"},
         {".###", "####", "####"}},
        // (1, 1) flips: three of its diagonals are the unset border cells.
        {"unset cells of row 0 and column 0 never flip",
         {".#.#", "####", ".###", "####"},
         {".#.#", "#.##", ".###", "####"}},
        {"row 0 set cell with one set inner diagonal",
         {"..#..", ".#...", "....."},
         {".....", ".....", "....."}},
        // Rows of one class between rows of that class have no cell that flips; 70 cells
        // span more than one word of cell bits.
        {"rows all set keep all but a set (0, 0)",
         {std::string(70, '#'), std::string(70, '#'), std::string(70, '#'), std::string(70, '#')},
         {"." + std::string(69, '#'), std::string(70, '#'), std::string(70, '#'),
          std::string(70, '#')}},
        {"rows all unset around a row with a lone set cell stay",
         {std::string(70, '.'), std::string(70, '.'), std::string(69, '.') + "#",
          std::string(35, '.') + "#" + std::string(34, '.'), std::string(70, '.'),
          std::string(70, '.')},
         {std::string(70, '.'), std::string(70, '.'), std::string(69, '.') + "#",
          std::string(70, '.'), std::string(70, '.'), std::string(70, '.')}},
        // In place, (1, 1) would see (0, 0) and (2, 0) already cleared and flip too.
        {"decisions use the plane as it was",
         {"#.#.", ".#..", "#...", "...."},
         {"....", ".#..", "....", "...."}},
    };
}

// Runs the shared table on plane 5, where the set class is drawn as 1. Each case redraws the whole
// plane, so the cases do not depend on their order.
TEST_F(InnerEdgesTest, DespeckleRule) {
    for (const RuleCase& c : rule_cases()) {
        const FrameSize s = draw(EdgePlanes[EDGE_INNER], c.before, 1, 0);
        despeckle_inner_edges(s.w, s.h);
        EXPECT_EQ(picture(EdgePlanes[EDGE_INNER], s, 1), c.after) << c.name;
        EXPECT_TRUE(untouched_outside(EdgePlanes[EDGE_INNER], s.w, s.h, 0x77)) << c.name;
    }
}

// Runs the same table on KeyMask with 2 as the set class. Only 2 is told apart from other values
// here; the exact value written to a cleared cell is checked by the comparisons with the plain
// version.
TEST_F(InnerEdgesTest, SmoothRule) {
    for (const RuleCase& c : rule_cases()) {
        const FrameSize s = draw(KeyMask, c.before, 2, 0);
        smooth_key_mask(s.w, s.h);
        EXPECT_EQ(picture(KeyMask, s, 2), c.after) << c.name;
        EXPECT_TRUE(untouched_outside(KeyMask, s.w, s.h, 0x77)) << c.name;
    }
}

TEST_F(InnerEdgesTest, ClassesOfOtherValues) {
    // Plane 5: any value but 0 is set and flips to 0. KeyMask: any value but 2 is not
    // background and flips to 2.
    const FrameSize s = draw(EdgePlanes[EDGE_INNER], {".....", "..#..", ".....", "....."}, 7, 0);
    despeckle_inner_edges(s.w, s.h);
    EXPECT_EQ(EdgePlanes[EDGE_INNER][MASK_STRIDE + 2], 0);
    // The size returned by draw is ignored because all three pictures are 5 x 4, as s already
    // says. The hole at column 2 of row 1 has four diagonals of value 2, so it becomes 2.
    draw(KeyMask, {"#####", "##.##", "#####", "#####"}, 2, 1);
    smooth_key_mask(s.w, s.h);
    EXPECT_EQ(KeyMask[MASK_STRIDE + 2], 2);
    draw(KeyMask, {".....", "..#..", ".....", "....."}, 3, 2);  // 3 counts as not 2
    smooth_key_mask(s.w, s.h);
    EXPECT_EQ(KeyMask[MASK_STRIDE + 2], 2);
}

TEST_F(InnerEdgesTest, SmallFramesHaveNoVisitedCell) {
    // The rule visits columns 0 to w-2 and rows 0 to h-2, which is an empty range for each of
    // these sizes.
    for (FrameSize s : {FrameSize{1, 1}, FrameSize{1, 5}, FrameSize{5, 1}, FrameSize{0, 0}}) {
        // Both planes hold the set class everywhere. In a frame one cell wide or high every
        // diagonal lies outside and counts as unset, so a cell visited by mistake would be cleared
        // and noticed.
        std::memset(EdgePlanes[EDGE_INNER], 1, BYTE_PLANE_BYTES);
        std::memset(KeyMask, 2, BYTE_PLANE_BYTES);
        despeckle_inner_edges(s.w, s.h);
        smooth_key_mask(s.w, s.h);
        // With size 0 x 0 the helper checks the whole plane, the cells of the frame included.
        EXPECT_TRUE(untouched_outside(EdgePlanes[EDGE_INNER], 0, 0, 1)) << size_name(s);
        EXPECT_TRUE(untouched_outside(KeyMask, 0, 0, 2)) << size_name(s);
    }
}

// ---- overlay ------------------------------------------------------------------------------

TEST_F(InnerEdgesTest, OverlayOnlyMakesSubject) {
    // Wherever this plane is not 0, the overlay must write 0 to KeyMask; elsewhere KeyMask keeps
    // its value.
    const FrameSize s = draw(EdgePlanes[EDGE_INNER], {"#..#", ".#..", "...#"}, 1, 0);
    EdgePlanes[EDGE_INNER][MASK_STRIDE + 2] = 5;  // any set value
    // '#' stands for 0 in this drawing, but for 2 in the expected picture below. Row 0 starts as 0
    // 0 2 2; the edges in columns 0 and 3 make it 0 0 2 0, which reads back as "..#.".
    draw(KeyMask, {"##..", "....", "#.##"}, 0, 2);
    KeyMask[MASK_STRIDE] = 1;  // values other than 0 and 2 survive where plane 5 is 0
    overlay_inner_edges(s.w, s.h);
    EXPECT_EQ(picture(KeyMask, s, 2), (std::vector<std::string>{"..#.", "...#", ".#.."}));
    EXPECT_EQ(KeyMask[MASK_STRIDE], 1);
    EXPECT_TRUE(untouched_outside(KeyMask, s.w, s.h, 0x77));
}

// ---- against the plain passes -------------------------------------------------------------

TEST_F(InnerEdgesTest, PassesMatchPlainVersionsEverywhere) {
    for (FrameSize s : all_sizes())
        for (Pattern p : all_patterns()) {
            // Only 2048 x 2048 exceeds this limit, and it runs with three of the patterns to save
            // time.
            if (s.w * s.h > 1000000 && p != Pattern::random_half && p != Pattern::spiral &&
                p != Pattern::checkerboard)
                continue;
            const uint32_t seed = static_cast<uint32_t>(s.w * 7 + s.h * 3 + static_cast<int>(p));
            const std::string what =
                size_name(s) + " pattern " + std::to_string(static_cast<int>(p));

            // Despeckling, on 0/1 and on other set values.
            reference::Plane inner = reference::byte_plane(0x33);
            // The seed also picks the set value, 9 when it is divisible by 3 and 1 otherwise, so
            // the pass cannot rely on set cells being 1.
            draw_pattern(inner, p, s.w, s.h, static_cast<unsigned char>(seed % 3 == 0 ? 9 : 1), 0,
                         seed);
            // The buffer must be filled before the plain pass runs, because that pass changes
            // `inner` in place; the other order would hand the engine a plane that is already
            // despeckled.
            put(EdgePlanes[EDGE_INNER], inner);
            reference::despeckle_inner_edges(inner, s.w, s.h);
            despeckle_inner_edges(s.w, s.h);
            EXPECT_EQ(byte_plane_difference(inner, EdgePlanes[EDGE_INNER], s.w, s.h), "")
                << "despeckle " << what;
            EXPECT_TRUE(untouched_outside(EdgePlanes[EDGE_INNER], s.w, s.h, 0x33)) << what;

            // Smoothing.
            reference::Plane mask = reference::byte_plane(0x44);
            // The different seed keeps the random patterns of the mask from repeating those of the
            // inner plane.
            draw_pattern(mask, p, s.w, s.h, 2, 0, seed + 1);
            put(KeyMask, mask);
            reference::smooth_key_mask(mask, s.w, s.h);
            smooth_key_mask(s.w, s.h);
            EXPECT_EQ(byte_plane_difference(mask, KeyMask, s.w, s.h), "") << "smooth " << what;
            EXPECT_TRUE(untouched_outside(KeyMask, s.w, s.h, 0x44)) << what;

            // Overlay of the despeckled plane.
            reference::overlay_inner_edges(inner, mask, s.w, s.h);
            // The overlay works on what the two passes above left in the buffers, and the plain
            // overlay on their plain results. If a pass above differs, a failure here may only be
            // its consequence.
            overlay_inner_edges(s.w, s.h);
            EXPECT_EQ(byte_plane_difference(mask, KeyMask, s.w, s.h), "") << "overlay " << what;
            EXPECT_TRUE(untouched_outside(KeyMask, s.w, s.h, 0x44)) << what;
        }
}

// Every value of a class counts alike: planes of random values of both classes.
TEST_F(InnerEdgesTest, PassesMatchPlainVersionsOnMixedValues) {
    // 0 is listed twice, so about two cells in five are unset and the set ones are spread over
    // three values.
    const unsigned char inner_values[] = {0, 0, 1, 9, 255};
    // 2 is listed twice, so about a third of the cells are 2; the remaining values, 0 among them,
    // all belong to the other class.
    const unsigned char mask_values[] = {0, 1, 2, 2, 3, 255};
    for (FrameSize s : all_sizes()) {
        Random random(static_cast<uint32_t>(s.w * 3 + s.h));
        reference::Plane inner = reference::byte_plane(0x33);
        reference::Plane mask = reference::byte_plane(0x44);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                // Both planes draw from one generator in turn, so changing either line changes the
                // contents of both planes.
                inner[y * MASK_STRIDE + x] = inner_values[random.below(5)];
                mask[y * MASK_STRIDE + x] = mask_values[random.below(6)];
            }
        // Both buffers are filled before the plain passes overwrite `inner` and `mask`.
        put(EdgePlanes[EDGE_INNER], inner);
        put(KeyMask, mask);
        reference::despeckle_inner_edges(inner, s.w, s.h);
        despeckle_inner_edges(s.w, s.h);
        EXPECT_EQ(byte_plane_difference(inner, EdgePlanes[EDGE_INNER], s.w, s.h), "")
            << size_name(s);
        reference::smooth_key_mask(mask, s.w, s.h);
        smooth_key_mask(s.w, s.h);
        EXPECT_EQ(byte_plane_difference(mask, KeyMask, s.w, s.h), "") << size_name(s);
        EXPECT_TRUE(untouched_outside(EdgePlanes[EDGE_INNER], s.w, s.h, 0x33)) << size_name(s);
        EXPECT_TRUE(untouched_outside(KeyMask, s.w, s.h, 0x44)) << size_name(s);
    }
}

// Frames whose last visited column (w-2) or last column ends at, just before or just
// after a boundary of 32 or 64 cells: the rule decides a machine word of cells at once.
TEST_F(InnerEdgesTest, WidthsAroundWordBoundariesMatchPlainVersions) {
    // Width 33 has its last visited column at 31, the end of a group of 32 cells, and width 34 has
    // it at 32, the start of the next. Widths 65 and 66 do the same around 64 cells, and 129 and
    // 130 around 128.
    const int widths[] = {31, 32, 33, 34, 63, 64, 65, 66, 127, 128, 129, 130};
    for (int w : widths)
        for (Pattern p : {Pattern::random_half, Pattern::checkerboard}) {
            // Seven rows are enough for inner rows as well as both borders, as only the width
            // matters here.
            const FrameSize s = {w, 7};
            const uint32_t seed = static_cast<uint32_t>(w * 5 + static_cast<int>(p));
            reference::Plane inner = reference::byte_plane(0x33);
            draw_pattern(inner, p, s.w, s.h, 1, 0, seed);
            put(EdgePlanes[EDGE_INNER], inner);
            reference::despeckle_inner_edges(inner, s.w, s.h);
            despeckle_inner_edges(s.w, s.h);
            EXPECT_EQ(byte_plane_difference(inner, EdgePlanes[EDGE_INNER], s.w, s.h), "")
                << "despeckle " << size_name(s);
            EXPECT_TRUE(untouched_outside(EdgePlanes[EDGE_INNER], s.w, s.h, 0x33)) << size_name(s);

            // Smoothing gets its own plane and seed, so its result does not depend on the
            // despeckling above.
            reference::Plane mask = reference::byte_plane(0x44);
            draw_pattern(mask, p, s.w, s.h, 2, 0, seed + 1);
            put(KeyMask, mask);
            reference::smooth_key_mask(mask, s.w, s.h);
            smooth_key_mask(s.w, s.h);
            EXPECT_EQ(byte_plane_difference(mask, KeyMask, s.w, s.h), "")
                << "smooth " << size_name(s);
            EXPECT_TRUE(untouched_outside(KeyMask, s.w, s.h, 0x44)) << size_name(s);
        }
}

TEST_F(InnerEdgesTest, InnerEdgeMapMatchesPlainVersion) {
    for (FrameSize s : all_sizes()) {
        Random random(static_cast<uint32_t>(s.w + s.h * 5));
        // Outside the frame the two maps hold 0x10 and 0xF0, which differ by 224, so cells beyond
        // the edge would count as edges under most thresholds used here.
        reference::Plane map_b = reference::byte_plane(0x10);
        reference::Plane map_a = reference::byte_plane(0xF0);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                map_b[y * MASK_STRIDE + x] = static_cast<unsigned char>(random.below(256));
                map_a[y * MASK_STRIDE + x] = static_cast<unsigned char>(random.below(256));
            }
        // The maps are put once per size and serve all twelve runs below, so a pass that changed
        // its inputs would make later runs differ.
        put(EdgePlanes[EDGE_MAP_B], map_b);
        put(EdgePlanes[EDGE_MAP_A], map_a);
        // Sensitivities inside and outside the track range (thresholds below 0, above 255).
        const int sensitivities[3][2] = {{225, 17}, {300, 0}, {-10, 255}};
        // At 0 percent only the second sensitivity of a pair is used, and at 100 percent only the
        // first.
        for (int pct : {0, 37, 70, 100})
            for (const auto& sens : sensitivities) {
                reference::Plane expected = reference::byte_plane(0x55);
                reference::build_inner_edge_map(map_b, map_a, expected, s.w, s.h, sens[0], sens[1],
                                                pct);
                // The result of the previous run is wiped with a value that is neither 0 nor 1, so
                // a cell the pass fails to write cannot look right by chance.
                std::memset(EdgePlanes[EDGE_INNER], 0x55, BYTE_PLANE_BYTES);
                build_inner_edge_map(s.w, s.h, sens[0], sens[1], pct);
                EXPECT_EQ(byte_plane_difference(expected, EdgePlanes[EDGE_INNER], s.w, s.h), "")
                    << size_name(s);
                EXPECT_TRUE(untouched_outside(EdgePlanes[EDGE_INNER], s.w, s.h, 0x55))
                    << size_name(s);
            }
    }
}

}  // namespace

// The size-limited region fill and the two large-grain passes.
#include "engine/region_fill.h"

#include "tests/mask_stages/masks.h"
#include "tests/mask_stages/reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RegionFillTest : public PlanesTest {};

struct FillCase {
    const char* name;
    std::vector<std::string> before;
    int x, y, limit;
    unsigned char value;
    bool seed_marked;  // WorkMask already holds a mark at the seed
    std::vector<std::string> after;
};

TEST_F(RegionFillTest, FillsOnlyRegionsWithinTheLimit) {
    // clang-format off
    const FillCase cases[] = {
        {"a marked seed changes nothing",
         {"#####", "#...#", "#####"}, 1, 1, 100, 0, true,
         {"#####", "#...#", "#####"}},
        {"a hole of exactly limit cells is repainted",
         {"#####", "#...#", "#####"}, 2, 1, 3, 0, false,
         {"#####", "#####", "#####"}},
        {"a hole of limit + 1 cells is left alone",
         {"######", "#....#", "######"}, 1, 1, 3, 0, false,
         {"######", "#....#", "######"}},
        {"limit 0 paints nothing",
         {"###", "#.#", "###"}, 1, 1, 0, 0, false,
         {"###", "#.#", "###"}},
        {"areas touching at a corner are separate regions",
         {"##...", "##...", "..##.", "..##."}, 0, 0, 4, 2, false,
         {".....", ".....", "..##.", "..##."}},
        {"a pocket against the frame edge is a region",
         {"..#..", "..#..", "###..", "....."}, 0, 0, 4, 0, false,
         {"###..", "###..", "###..", "....."}},
        {"the whole background within the limit",
         {".....", ".###.", "....."}, 4, 2, 12, 0, false,
         {"#####", "#####", "#####"}},
        {"a concave region is found through all its spans",
         {"#.#.#", "#.#.#", "#...#", "##.##"}, 1, 0, 8, 0, false,
         {"#####", "#####", "#####", "#####"}},
    };
    // clang-format on
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture before = key_picture(c.before);
        load_plane(KeyMask, before);
        load_plane(WorkMask, Picture(before.w, before.h, 0));
        if (c.seed_marked) WorkMask[c.y * MASK_STRIDE + c.x] = 1;
        region_fill(c.x, c.y, before.w, before.h, c.limit, c.value);
        EXPECT_EQ(draw_key(read_plane(KeyMask, before.w, before.h)),
                  draw_key(key_picture(c.after)));
        EXPECT_TRUE(outside_untouched(KeyMask, before.w, before.h, 0));

        // The marks are those of the reference, painted or not.
        Picture key = before;
        Picture work(before.w, before.h, 0);
        if (c.seed_marked) work.at(c.x, c.y) = 1;
        ref_region_fill(key, work, c.x, c.y, c.limit, c.value);
        EXPECT_EQ(draw_edges(read_plane(WorkMask, before.w, before.h)), draw_edges(work));
    }
}

TEST_F(RegionFillTest, SeedOutsideTheFrameDoesNothing) {
    const Picture before = key_picture({"...", "..."});
    load_plane(KeyMask, before);
    load_plane(WorkMask, Picture(3, 2, 0));
    const int seeds[][2] = {{-1, 0}, {3, 0}, {0, -1}, {0, 2}};
    for (const auto& s : seeds) region_fill(s[0], s[1], 3, 2, 100, 0);
    EXPECT_EQ(read_plane(KeyMask, 3, 2), before);
    EXPECT_TRUE(outside_untouched(WorkMask, 0, 0, 0));
}

struct GrainCase {
    const char* name;
    std::vector<std::string> before;
    int limit;
    std::vector<std::string> after;  // after fill_background_grains, then erase_subject_grains
};

TEST_F(RegionFillTest, GrainPassesFillHolesThenEraseSpecks) {
    // clang-format off
    const GrainCase cases[] = {
        {"limit 3: specks and holes of up to 3 cells go, of 4 stay",
         {"...........",
          ".#...##....",
          "......#..##",
          ".........##",
          "#######....",
          "#.#..##....",
          "#######....",
          "#....##....",
          "#######...."},
         3,
         {"...........",
          "...........",
          ".........##",
          ".........##",
          "#######....",
          "#######....",
          "#######....",
          "#....##....",
          "#######...."}},
        {"holes count towards the subject region they are filled into",
         {"......", ".####.", ".#..#.", ".####.", "......"}, 12,
         {"......", "......", "......", "......", "......"}},
        {"a region one cell over the limit survives once its holes are filled",
         {"......", ".####.", ".#..#.", ".####.", "......"}, 11,
         {"......", ".####.", ".####.", ".####.", "......"}},
    };
    // clang-format on
    for (const GrainCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture before = key_picture(c.before);
        load_plane(KeyMask, before);
        fill_background_grains(before.w, before.h, c.limit);
        erase_subject_grains(before.w, before.h, c.limit);
        EXPECT_EQ(draw_key(read_plane(KeyMask, before.w, before.h)),
                  draw_key(key_picture(c.after)));
    }
}

// A subject region of 20,000 cells survives the default limit of 21,000 only together
// with the 1,500 cells of holes that the first pass fills into it.
TEST_F(RegionFillTest, DefaultLimitJudgesSubjectWithItsFilledHoles) {
    for (bool with_holes : {true, false}) {
        SCOPED_TRACE(with_holes ? "20,000 cells and 1,500 cells of holes" : "20,000 cells alone");
        Picture p(400, 300, KEY_BACKGROUND);
        const int width = with_holes ? 215 : 200;  // 215 x 100 = 21,500 = 20,000 + 1,500
        for (int y = 50; y < 150; ++y)
            for (int x = 50; x < 50 + width; ++x) p.at(x, y) = KEY_SUBJECT;
        if (with_holes)  // 15 holes of 10 x 10
            for (int i = 0; i < 15; ++i)
                for (int y = 60; y < 70; ++y)
                    for (int x = 55 + 13 * i; x < 65 + 13 * i; ++x) p.at(x, y) = KEY_BACKGROUND;
        load_plane(KeyMask, p);
        fill_background_grains(p.w, p.h, 21000);
        erase_subject_grains(p.w, p.h, 21000);
        const Picture out = read_plane(KeyMask, p.w, p.h);
        int subject = 0;
        for (uint8_t v : out.cells) subject += v == KEY_SUBJECT;
        EXPECT_EQ(subject, with_holes ? 21500 : 0);
    }
}

TEST_F(RegionFillTest, HandFillRepaintsTheWholeFrame) {
    Picture p(MAX_FRAME_W, MAX_FRAME_H, KEY_BACKGROUND);
    load_plane(KeyMask, p);
    load_plane(WorkMask, Picture(p.w, p.h, 0));
    region_fill(1000, 1000, p.w, p.h, HAND_FILL_LIMIT, KEY_SUBJECT);
    EXPECT_EQ(read_plane(KeyMask, p.w, p.h), Picture(p.w, p.h, KEY_SUBJECT));
    EXPECT_EQ(read_plane(WorkMask, p.w, p.h), Picture(p.w, p.h, 1));
}

// Runs both passes on the plug-in and on the reference and compares masks and marks.
void expect_passes_match(const Picture& before, int limit, RefFillStats* stats = nullptr) {
    load_plane(KeyMask, before, 0);
    load_plane(WorkMask, Picture(0, 0, 0), 9);
    Picture key = before;
    Picture work(before.w, before.h, 0);

    fill_background_grains(before.w, before.h, limit);
    ref_fill_background_grains(key, work, limit, stats);
    ASSERT_EQ(read_plane(KeyMask, before.w, before.h), key);
    ASSERT_EQ(read_plane(WorkMask, before.w, before.h), work);

    erase_subject_grains(before.w, before.h, limit);
    ref_erase_subject_grains(key, work, limit, stats);
    ASSERT_EQ(read_plane(KeyMask, before.w, before.h), key);
    ASSERT_EQ(read_plane(WorkMask, before.w, before.h), work);

    // Only rows 0..h-1 of WorkMask are cleared; nothing outside the frame is written.
    EXPECT_TRUE(outside_untouched(KeyMask, before.w, before.h, 0));
    EXPECT_TRUE(outside_holds(WorkMask, before.w, before.h, 0, 9));

    // The passes that leave their marks out give the same mask, whatever WorkMask held.
    load_plane(KeyMask, before, 0);
    load_plane(WorkMask, Picture(before.w, before.h, 7), 9);
    fill_background_grains_unmarked(before.w, before.h, limit);
    erase_subject_grains_unmarked(before.w, before.h, limit);
    ASSERT_EQ(read_plane(KeyMask, before.w, before.h), key);
    EXPECT_TRUE(outside_untouched(KeyMask, before.w, before.h, 0));
}

TEST_F(RegionFillTest, GrainPassesMatchReference) {
    const Pattern patterns[] = {Pattern::random_half, Pattern::random_sparse, Pattern::checkerboard,
                                Pattern::stripes_h,   Pattern::stripes_v,     Pattern::spiral,
                                Pattern::full,        Pattern::empty,         Pattern::blobs,
                                Pattern::comb};
    const int sizes[][2] = {{1, 1},   {2, 2},   {1, 9},     {9, 1},    {3, 7},
                            {17, 13}, {64, 48}, {255, 129}, {720, 480}};
    const int limits[] = {0, 3, 100, 21000, HAND_FILL_LIMIT};
    uint32_t seed = 1;
    for (Pattern pattern : patterns)
        for (const auto& size : sizes)
            for (int limit : limits) {
                SCOPED_TRACE(std::string(pattern_name(pattern)) + " " + std::to_string(size[0]) +
                             "x" + std::to_string(size[1]) + " limit " + std::to_string(limit));
                expect_passes_match(make_pattern(pattern, size[0], size[1], 0, 2, seed++), limit);
                if (HasFatalFailure()) return;
            }
}

// Runs that start or end at a boundary of 16, 32 or 64 cells, or in the last column: the
// passes find run starts a word of cells at a time.
TEST_F(RegionFillTest, GrainPassesMatchReferenceAtWordBoundaries) {
    const Pattern patterns[] = {Pattern::random_half, Pattern::stripes_v, Pattern::comb,
                                Pattern::checkerboard};
    const int widths[] = {15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129};
    uint32_t seed = 7;
    for (Pattern pattern : patterns)
        for (int w : widths)
            for (int limit : {0, 3, 21000}) {
                SCOPED_TRACE(std::string(pattern_name(pattern)) + " width " + std::to_string(w) +
                             " limit " + std::to_string(limit));
                expect_passes_match(make_pattern(pattern, w, 5, 0, 2, seed++), limit);
                if (HasFatalFailure()) return;
            }
}

TEST_F(RegionFillTest, GrainPassesMatchReferenceOnLargestFrame) {
    const Pattern patterns[] = {Pattern::random_half, Pattern::checkerboard, Pattern::spiral,
                                Pattern::blobs, Pattern::full};
    for (Pattern pattern : patterns) {
        SCOPED_TRACE(pattern_name(pattern));
        expect_passes_match(make_pattern(pattern, MAX_FRAME_W, MAX_FRAME_H, 0, 2, 77), 21000);
        if (HasFatalFailure()) return;
    }
}

// The passes label runs of equal cells while a region's runs touch each other in fewer
// than 25,000 pairs (so the seed stack cannot fill) and the frame has at most 131,072
// runs of seed cells; otherwise they call region_fill at every free seed cell in raster
// order. Both ways give the same cells, also right at those limits.
TEST_F(RegionFillTest, GrainPassesMatchReferenceAtTheRunLimits) {
    const struct {
        const char* name;
        Pattern pattern;
        int w, h;
    } cases[] = {
        {"131,072 runs of each value", Pattern::stripes_v, 2048, 128},
        {"131,073 runs and more", Pattern::stripes_v, 2048, 129},
        {"one region of 24,999 touching pairs", Pattern::comb, 1282, 40},
        {"one region of 25,000 touching pairs", Pattern::comb, 1250, 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int limit : {0, 3, 21000, HAND_FILL_LIMIT}) {
            // Either value makes the comb, whose full rows and teeth form one region.
            expect_passes_match(make_pattern(c.pattern, c.w, c.h, 2, 0, 0), limit);
            expect_passes_match(make_pattern(c.pattern, c.w, c.h, 0, 2, 0), limit);
            if (HasFatalFailure()) return;
        }
    }
}

// A grid of one-cell holes makes every full row leave a seed at nearly every other cell
// of the row above it while the fill runs downwards, so the stack fills up, and the span
// that passes the full-stack test pushes up to 2,048 more. The fill must end early as
// the seed order of scanline_fill.h lays down, cell for cell like the reference, without
// writing beyond its seed storage.
TEST_F(RegionFillTest, FullSeedStackEndsTheFillLikeTheReference) {
    for (int h : {60, 120, 400}) {
        SCOPED_TRACE(h);
        const Picture grid = make_pattern(Pattern::comb, MAX_FRAME_W, h, 2, 0, 0);
        RefFillStats stats;
        expect_passes_match(grid, HAND_FILL_LIMIT, &stats);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(stats.stack_filled);
        EXPECT_GT(stats.most_pending, static_cast<size_t>(SEED_STACK_CAPACITY));

        // Straight calls as hand work makes them, from the top and from the bottom.
        for (int seed_y : {0, h - 2}) {
            load_plane(KeyMask, grid, 0);
            load_plane(WorkMask, Picture(grid.w, grid.h, 0));
            Picture key = grid;
            Picture work(grid.w, grid.h, 0);
            region_fill(0, seed_y, grid.w, grid.h, HAND_FILL_LIMIT, 0);
            ref_region_fill(key, work, 0, seed_y, HAND_FILL_LIMIT, 0);
            ASSERT_EQ(read_plane(KeyMask, grid.w, grid.h), key);
            ASSERT_EQ(read_plane(WorkMask, grid.w, grid.h), work);
        }
    }
}

}  // namespace

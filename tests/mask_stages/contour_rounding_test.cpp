// Thin-gap closing, the outline walk, region marking, the chord callback and contour
// rounding of KeyMask.
#include "engine/contour_rounding.h"

#include "engine/pipeline.h"
#include "tests/mask_stages/masks.h"
#include "tests/mask_stages/reference.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {

// KeyMask cells beyond the frame hold subject while a stage runs, so that a read outside
// the frame would show as a subject neighbour; WorkMask beyond the frame holds 9.
const uint8_t KEY_OUTSIDE = KEY_SUBJECT;
const uint8_t WORK_OUTSIDE = 9;

class ContourRoundingTest : public PlanesTest {
  protected:
    void load(const Picture& key) {
        load_plane(KeyMask, key, KEY_OUTSIDE);
        load_plane(WorkMask, Picture(key.w, key.h, 0), WORK_OUTSIDE);
    }
    // round_contours clears rows 0..h-1 of WorkMask in full (`rows_cleared`).
    void expect_outside_untouched(int w, int h, bool rows_cleared = false) {
        EXPECT_TRUE(outside_untouched(KeyMask, w, h, KEY_OUTSIDE));
        EXPECT_TRUE(outside_holds(WorkMask, w, h, rows_cleared ? 0 : WORK_OUTSIDE, WORK_OUTSIDE));
    }
    Picture key(int w, int h) { return read_plane(KeyMask, w, h); }
    Picture work(int w, int h) { return read_plane(WorkMask, w, h); }

    // Runs round_contours and its reference on the same mask; both masks must agree.
    void expect_rounding_matches(const Picture& before, int strength, int ref_strength) {
        load(before);
        round_contours(before.w, before.h, strength);
        Picture ref_key = before;
        Picture ref_work(before.w, before.h, 0);
        ref_round_contours(ref_key, ref_work, ref_strength);
        ASSERT_EQ(draw_key(key(before.w, before.h)), draw_key(ref_key));
        ASSERT_EQ(draw_edges(work(before.w, before.h)), draw_edges(ref_work));
        expect_outside_untouched(before.w, before.h, true);
    }
};

// ---- close_thin_gaps ----------------------------------------------------------------

struct PictureCase {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
};

TEST_F(ContourRoundingTest, CloseThinGapsClosesOneCellCracks) {
    // clang-format off
    const PictureCase cases[] = {
        {"a one-cell crack across a subject area closes",
         {"#######", "#######", ".......", "#######", "#######"},
         {"#######", "#######", ".#####.", "#######", "#######"}},
        {"a crack two cells wide stays open",
         {"#######", ".......", ".......", "#######"},
         {"#######", ".......", ".......", "#######"}},
        {"a vertical crack closes between left and right",
         {"##.##", "##.##", "##.##"},
         {"##.##", "#####", "##.##"}},
        {"a cell closed a moment ago counts for the next one",
         {".#...", "#..#.", ".#..."},
         {".#...", "####.", ".#..."}},
        {"a cell closed in the row above counts for the row below",
         {".....", "#.#..", ".....", "..#..", "....."},
         {".....", "###..", "..#..", "..#..", "....."}},
        {"the outermost rows and columns are never changed",
         {"#.#.#", ".....", "#...#", ".....", "#.#.#"},
         {"#.#.#", ".....", "#...#", ".....", "#.#.#"}},
    };
    // clang-format on
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture before = key_picture(c.before);
        load(before);
        close_thin_gaps(before.w, before.h);
        EXPECT_EQ(draw_key(key(before.w, before.h)), draw_key(key_picture(c.after)));
        expect_outside_untouched(before.w, before.h);
    }
}

TEST_F(ContourRoundingTest, CloseThinGapsLeavesFramesUnderThreeCellsAlone) {
    const int sizes[][2] = {{1, 1}, {2, 2}, {2, 9}, {9, 2}, {1, 2048}, {2048, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        const Picture before = make_pattern(Pattern::checkerboard, size[0], size[1], 0, 2, 0);
        load(before);
        close_thin_gaps(before.w, before.h);
        EXPECT_EQ(key(before.w, before.h), before);
        expect_outside_untouched(before.w, before.h);
    }
}

const Pattern ALL_PATTERNS[] = {Pattern::random_half, Pattern::random_sparse, Pattern::checkerboard,
                                Pattern::stripes_h,   Pattern::stripes_v,     Pattern::spiral,
                                Pattern::full,        Pattern::empty,         Pattern::blobs,
                                Pattern::comb};

TEST_F(ContourRoundingTest, CloseThinGapsMatchesReference) {
    // Rows are worked sixteen cells at a time from cell 2 on: width 18 has no whole block,
    // 19 one block and no cell left over, 20 one block and one cell left, 34 one block and
    // fifteen left, 35 two blocks and none left.
    const int sizes[][2] = {{3, 3},   {4, 3},   {3, 5},     {9, 9},     {17, 13},
                            {18, 5},  {19, 6},  {20, 5},    {34, 5},    {35, 6},
                            {64, 48}, {63, 47}, {255, 129}, {720, 480}, {2048, 2048}};
    uint32_t seed = 21;
    for (Pattern pattern : ALL_PATTERNS)
        for (const auto& size : sizes)
            for (bool subject_on : {true, false}) {
                SCOPED_TRACE(std::string(pattern_name(pattern)) + " " + std::to_string(size[0]) +
                             "x" + std::to_string(size[1]) + (subject_on ? "" : " inverted"));
                const uint8_t on = subject_on ? KEY_SUBJECT : KEY_BACKGROUND;
                const Picture before =
                    make_pattern(pattern, size[0], size[1], on, KEY_BACKGROUND - on, seed++);
                load(before);
                close_thin_gaps(before.w, before.h);
                Picture expected = before;
                ref_close_thin_gaps(expected);
                ASSERT_EQ(key(before.w, before.h), expected);
                ASSERT_TRUE(outside_untouched(KeyMask, before.w, before.h, KEY_OUTSIDE));
            }
}

// ---- trace_contour -----------------------------------------------------------------------

TEST_F(ContourRoundingTest, TraceContourOutcomes) {
    ContourPoint points[64];
    struct TraceCase {
        const char* name;
        std::vector<std::string> mask;
        int x0, y0, capacity;
        unsigned char target;
        int outcome;
        std::vector<std::pair<int, int>> path;  // expected points when the walk closes
    };
    // clang-format off
    const TraceCase cases[] = {
        {"a lone cell has no neighbour", {".....", "..#..", "....."}, 2, 1, 64, 0, 1, {}},
        {"a lone cell on the frame edge", {"#..", "..."}, 0, 0, 64, 0, 1, {}},
        {"two cells walk there and back", {"....", ".##.", "...."}, 1, 1, 64, 0, 3,
         {{1, 1}, {2, 1}, {1, 1}}},
        {"the plus runs up-left first: top, left, bottom, right, top",
         {".....", "..#..", ".###.", "..#..", "....."}, 2, 1, 64, 0, 5,
         {{2, 1}, {1, 2}, {2, 3}, {3, 2}, {2, 1}}},
        {"a block along the frame edges, cells outside counting as not target",
         {"###", "###"}, 0, 0, 64, 0, 7,
         {{0, 0}, {0, 1}, {1, 1}, {2, 1}, {2, 0}, {1, 0}, {0, 0}}},
        {"a background outline", {"###", "#..", "###"}, 1, 1, 64, 2, 3,
         {{1, 1}, {2, 1}, {1, 1}}},
        {"capacity exactly the outline closes it", {"##", "##"}, 0, 0, 5, 0, 5,
         {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}},
        {"one point less ends the walk", {"##", "##"}, 0, 0, 4, 0, -2, {}},
        {"capacity 1 ends at the first step", {"##", "##"}, 0, 0, 1, 0, -2, {}},
        {"a one-cell frame", {"#"}, 0, 0, 64, 0, 1, {}},
        {"a one-cell-wide frame", {"#", "#", "#"}, 0, 0, 64, 0, 5,
         {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 0}}},
    };
    // clang-format on
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture mask = key_picture(c.mask);
        load(mask);
        const int n = trace_contour(points, c.capacity, c.x0, c.y0, mask.w, mask.h, c.target);
        ASSERT_EQ(n, c.outcome);
        EXPECT_EQ(points[0].x, c.x0);
        EXPECT_EQ(points[0].y, c.y0);
        if (n >= 3) {
            ASSERT_EQ(static_cast<size_t>(n), c.path.size());
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(points[i].x, c.path[i].first) << i;
                EXPECT_EQ(points[i].y, c.path[i].second) << i;
            }
        }
        std::vector<std::pair<int, int>> ref_points;
        EXPECT_EQ(ref_trace_contour(mask, ref_points, c.capacity, c.x0, c.y0, c.target), n);
    }
}

TEST_F(ContourRoundingTest, TraceContourMatchesReferenceAtEveryStart) {
    const Pattern patterns[] = {Pattern::random_half, Pattern::blobs, Pattern::comb,
                                Pattern::spiral, Pattern::checkerboard};
    std::vector<std::pair<int, int>> ref_points;
    for (Pattern pattern : patterns)
        for (int capacity : {3, 40, CONTOUR_CAPACITY}) {
            SCOPED_TRACE(std::string(pattern_name(pattern)) + " capacity " +
                         std::to_string(capacity));
            const Picture mask = make_pattern(pattern, 37, 23, KEY_SUBJECT, KEY_BACKGROUND, 4);
            load(mask);
            for (int y = 0; y < mask.h; ++y)
                for (int x = 0; x < mask.w; ++x) {
                    const uint8_t target = mask.at(x, y);
                    const int n =
                        trace_contour(ContourStore, capacity, x, y, mask.w, mask.h, target);
                    ASSERT_EQ(n, ref_trace_contour(mask, ref_points, capacity, x, y, target));
                    for (int i = 0; i < n; ++i) {
                        ASSERT_EQ(ContourStore[i].x, ref_points[i].first);
                        ASSERT_EQ(ContourStore[i].y, ref_points[i].second);
                    }
                    if (n >= 3) {
                        ASSERT_EQ(ContourStore[n - 1].x, x);
                        ASSERT_EQ(ContourStore[n - 1].y, y);
                    }
                }
            EXPECT_EQ(key(mask.w, mask.h), mask);  // the walk changes nothing
        }
}

// ---- mark_region ---------------------------------------------------------------------------

TEST_F(ContourRoundingTest, MarkRegionMarksOneFourConnectedRegion) {
    struct MarkCase {
        const char* name;
        std::vector<std::string> key;
        std::vector<std::string> closed;  // '#' cells hold WorkMask 2 beforehand
        int x, y;
        unsigned char value;
        std::vector<std::string> marked;  // expected WorkMask: '#' 1, 'o' 2
        std::vector<std::string> key_after;
    };
    // clang-format off
    const MarkCase cases[] = {
        {"diagonal contact does not join",
         {"##..", "##..", "..##"}, {"....", "....", "...."}, 0, 0, KEY_SUBJECT,
         {"##..", "##..", "...."}, {"##..", "##..", "..##"}},
        {"closed cells are neither entered nor crossed",
         {"#####", "#####", "#####"}, {"..#..", "..#..", "..#.."}, 0, 1, KEY_SUBJECT,
         {"##o..", "##o..", "##o.."}, {"#####", "#####", "#####"}},
        {"a marked start does nothing",
         {"###", "###"}, {"#..", "..."}, 0, 0, KEY_BACKGROUND,
         {"o..", "..."}, {"###", "###"}},
        {"each visited cell gets the value",
         {"#..#", "#..#"}, {"....", "...."}, 1, 0, KEY_SUBJECT,
         {".##.", ".##."}, {"####", "####"}},
    };
    // clang-format on
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture before = key_picture(c.key);
        load(before);
        const Picture closed = edge_picture(c.closed);
        for (int y = 0; y < closed.h; ++y)
            for (int x = 0; x < closed.w; ++x)
                if (closed.at(x, y)) WorkMask[y * MASK_STRIDE + x] = 2;
        mark_region(c.x, c.y, before.w, before.h, c.value);
        Picture expected_work = edge_picture(c.marked);
        for (int y = 0; y < closed.h; ++y)
            for (int x = 0; x < closed.w; ++x)
                if (closed.at(x, y)) expected_work.at(x, y) = 2;
        EXPECT_EQ(draw_edges(work(before.w, before.h)), draw_edges(expected_work));
        EXPECT_EQ(draw_key(key(before.w, before.h)), draw_key(key_picture(c.key_after)));
        expect_outside_untouched(before.w, before.h);
    }
}

// The comb makes a fill leave a seed at every other cell of the row above as it runs
// downwards, so more than 50,000 seeds pend and the span that passed the full-stack test
// pushes up to 2,048 more. Marking ends exactly as the reference's, inside its storage.
TEST_F(ContourRoundingTest, MarkRegionEndsLikeTheReferenceWhenTheSeedStackFills) {
    for (int h : {60, 120, 400}) {
        const Picture comb =
            make_pattern(Pattern::comb, MAX_FRAME_W, h, KEY_BACKGROUND, KEY_SUBJECT, 0);
        for (int seed_y : {0, h - 2}) {
            SCOPED_TRACE(std::to_string(h) + " rows, from row " + std::to_string(seed_y));
            load(comb);
            mark_region(0, seed_y, comb.w, comb.h, KEY_BACKGROUND);
            Picture ref_key = comb;
            Picture ref_work(comb.w, comb.h, 0);
            RefFillStats stats;
            ref_mark_region(ref_key, ref_work, 0, seed_y, KEY_BACKGROUND, &stats);
            EXPECT_TRUE(stats.stack_filled);
            EXPECT_GT(stats.most_pending, static_cast<size_t>(MARK_SEED_STACK_CAPACITY));
            ASSERT_EQ(work(comb.w, comb.h), ref_work);
            ASSERT_EQ(key(comb.w, comb.h), ref_key);
            expect_outside_untouched(comb.w, comb.h);
        }
    }
}

// ---- plot_chord_point -------------------------------------------------------------------

TEST_F(ContourRoundingTest, ChordPointsOnTheOutermostRowsAndColumnsAreLeftAlone) {
    const Picture before(6, 5, KEY_SUBJECT);
    load(before);
    const ChordPaint frame = {KEY_BACKGROUND, 6, 5};
    for (int y = -2; y <= 7; ++y)
        for (int x = -2; x <= 8; ++x) plot_chord_point(x, y, reinterpret_cast<LPARAM>(&frame));
    EXPECT_EQ(draw_key(key(6, 5)),
              draw_key(key_picture({"######", "#....#", "#....#", "#....#", "######"})));
    const Picture w = work(6, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(w.at(x, y), (x > 0 && x < 5 && y > 0 && y < 4) ? 2 : 0) << x << "," << y;
    expect_outside_untouched(6, 5);

    // The border follows the frame size the callback is given, whatever the planes hold
    // beyond it.
    load(before);
    const ChordPaint smaller = {KEY_BACKGROUND, 3, 3};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) plot_chord_point(x, y, reinterpret_cast<LPARAM>(&smaller));
    EXPECT_EQ(draw_key(key(6, 5)),
              draw_key(key_picture({"######", "#.####", "######", "######", "######"})));
}

// ---- round_contours ------------------------------------------------------------------------

TEST_F(ContourRoundingTest, RoundingCases) {
    struct RoundCase {
        const char* name;
        int strength;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    // clang-format off
    const RoundCase cases[] = {
        // Growing makes a plus of five cells; its 5-point outline gets three two-step
        // chords, which erase the top, left, centre and bottom cells. The cell left over
        // has no subject neighbour, and its walk returns 1.
        {"a lone cell ends as one cell to its right", 5,
         {".......", ".......", ".......", "...#...", ".......", ".......", "......."},
         {".......", ".......", ".......", "....#..", ".......", ".......", "......."}},
        // Strength 1: chords are single points, so exactly the outline of the grown
        // region is painted, except on the outermost column.
        {"strength 1 paints the grown region's outline", 1,
         {"..............", "..............", "##########....", "##########....",
          "##########....", "##########....", "##########....", "..............",
          "..............", ".............."},
         {"..............", "..............", "##########....", "##########....",
          "##########....", "##########....", "##########....", "..............",
          "..............", ".............."}},
    };
    // clang-format on
    for (const RoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture before = key_picture(c.before);
        load(before);
        round_contours(before.w, before.h, c.strength);
        EXPECT_EQ(draw_key(key(before.w, before.h)), draw_key(key_picture(c.after)));
        expect_outside_untouched(before.w, before.h, true);
    }
}

bool any_marked(const Picture& work) {
    for (uint8_t v : work.cells)
        if (v == 1) return true;
    return false;
}

// A bar of 11 cells grows to an outline of 25 points (start counted twice); a cell
// below its left end makes it 26. The first gets two-step chords and is not marked, the
// second is marked and gets chords of round_strength steps.
TEST_F(ContourRoundingTest, OutlinesUpTo25PointsGetTwoStepChordsUnmarked) {
    for (bool bump : {false, true}) {
        SCOPED_TRACE(bump ? "26 points" : "25 points");
        Picture before(19, 9, KEY_BACKGROUND);
        for (int x = 4; x < 15; ++x) before.at(x, 4) = KEY_SUBJECT;
        if (bump) before.at(4, 5) = KEY_SUBJECT;

        // The outline after growing.
        Picture grown(before.w, before.h, KEY_BACKGROUND);
        for (int y = 0; y < before.h; ++y)
            for (int x = 0; x < before.w; ++x) {
                bool near = before.at(x, y) == KEY_SUBJECT;
                for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && nx < before.w && ny >= 0 && ny < before.h)
                        near = near || before.at(nx, ny) == KEY_SUBJECT;
                }
                if (near) grown.at(x, y) = KEY_SUBJECT;
            }
        load(grown);
        EXPECT_EQ(trace_contour(ContourStore, CONTOUR_CAPACITY, 4, 3, grown.w, grown.h, 0),
                  bump ? 26 : 25);

        for (int strength : {1, 5, 10}) {
            SCOPED_TRACE(strength);
            expect_rounding_matches(before, strength, strength);
            // Chords of ten steps across a bar three cells high overpaint every mark.
            if (!bump || strength < 10) {
                EXPECT_EQ(any_marked(work(before.w, before.h)), bump);
            }
        }
    }
}

// With strength 1 or 2 the chords along a background outline are single points that
// are already background: the hole keeps its cells, and only WorkMask records them.
TEST_F(ContourRoundingTest, ShortBackgroundChordsOnlyMarkTheHoleOutline) {
    Picture before(16, 14, KEY_BACKGROUND);
    for (int y = 2; y <= 11; ++y)
        for (int x = 2; x <= 13; ++x)
            before.at(x, y) =
                (x >= 5 && x <= 10 && y >= 5 && y <= 8) ? KEY_BACKGROUND : KEY_SUBJECT;
    for (int strength : {1, 2}) {
        SCOPED_TRACE(strength);
        load(before);
        round_contours(before.w, before.h, strength);
        const Picture k = key(before.w, before.h);
        const Picture w = work(before.w, before.h);
        // Growing leaves a hole of 4 x 2 cells; all of them lie on its outline.
        for (int y = 4; y <= 9; ++y)
            for (int x = 4; x <= 11; ++x) {
                const bool hole = x >= 6 && x <= 9 && y >= 6 && y <= 7;
                EXPECT_EQ(k.at(x, y), hole ? KEY_BACKGROUND : KEY_SUBJECT) << x << "," << y;
                EXPECT_EQ(w.at(x, y), hole ? 2 : 1) << x << "," << y;
            }
        expect_rounding_matches(before, strength, strength);
    }
}

// Strengths below 1 act as 1; larger ones than the track bar's 10 are used as given
// (a chord from point i to point i + k exists only for i + k < n).
TEST_F(ContourRoundingTest, StrengthsOutsideTheRangeStayInsideTheOutline) {
    const Picture before = make_pattern(Pattern::blobs, 120, 90, KEY_SUBJECT, KEY_BACKGROUND, 8);
    const int cases[][2] = {{0, 1},     {-1, 1},        {INT_MIN, 1},      {11, 11},
                            {400, 400}, {30000, 30000}, {INT_MAX, INT_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        expect_rounding_matches(before, c[0], c[1]);
        if (HasFatalFailure()) return;
    }
}

TEST_F(ContourRoundingTest, TinyFramesStayInside) {
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 1}, {1, 3},
                            {3, 3}, {2, 7}, {7, 2}, {4, 4}, {5, 3}, {3, 5}};
    uint32_t seed = 1;
    for (const auto& size : sizes)
        for (Pattern pattern : {Pattern::full, Pattern::random_half, Pattern::checkerboard}) {
            SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " " +
                         pattern_name(pattern));
            const Picture before =
                make_pattern(pattern, size[0], size[1], KEY_SUBJECT, KEY_BACKGROUND, seed++);
            for (int strength : {1, 5}) {
                expect_rounding_matches(before, strength, strength);
                if (HasFatalFailure()) return;
            }
            load(before);
            close_thin_gaps(before.w, before.h);
            expect_outside_untouched(before.w, before.h);
        }
}

// Cells of row 0, row h-1, column 0 and column w-1 are never painted by a chord, and
// columns 0 and w-1 never change at all.
TEST_F(ContourRoundingTest, BordersAreNeverPainted) {
    uint32_t seed = 5;
    for (Pattern pattern : ALL_PATTERNS) {
        SCOPED_TRACE(pattern_name(pattern));
        const Picture before = make_pattern(pattern, 61, 43, KEY_SUBJECT, KEY_BACKGROUND, seed++);
        load(before);
        round_contours(before.w, before.h, 3);
        const Picture k = key(before.w, before.h);
        const Picture w = work(before.w, before.h);
        for (int y = 0; y < before.h; ++y)
            for (int x = 0; x < before.w; ++x) {
                const bool column_edge = x == 0 || x == before.w - 1;
                const bool row_edge = y == 0 || y == before.h - 1;
                if (!column_edge && !row_edge) continue;
                EXPECT_NE(w.at(x, y), 2) << x << "," << y;
                if (column_edge) {
                    EXPECT_EQ(k.at(x, y), before.at(x, y)) << x << "," << y;
                }
                if (before.at(x, y) == KEY_SUBJECT) {
                    EXPECT_EQ(k.at(x, y), KEY_SUBJECT) << x << "," << y;
                }
            }
    }
}

TEST_F(ContourRoundingTest, RoundingMatchesReference) {
    const int sizes[][2] = {{3, 3},   {4, 5},   {9, 9},     {17, 13},
                            {64, 48}, {63, 47}, {255, 129}, {720, 480}};
    uint32_t seed = 31;
    for (Pattern pattern : ALL_PATTERNS)
        for (const auto& size : sizes)
            for (bool subject_on : {true, false})
                for (int strength : {1, 2, 5, 10}) {
                    SCOPED_TRACE(std::string(pattern_name(pattern)) + " " +
                                 std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                                 (subject_on ? "" : " inverted") + " strength " +
                                 std::to_string(strength));
                    const uint8_t on = subject_on ? KEY_SUBJECT : KEY_BACKGROUND;
                    const Picture before =
                        make_pattern(pattern, size[0], size[1], on, KEY_BACKGROUND - on, seed++);
                    expect_rounding_matches(before, strength, strength);
                    if (HasFatalFailure()) return;
                }
}

// Sparse subject noise grows into one porous region whose outlines are longer than the
// store: thousands of start cells walk into them, most of them into outlines walked
// before, and their walks are shared. The cells are the reference's all the same.
TEST_F(ContourRoundingTest, PorousMasksMatchTheReference) {
    struct Case {
        int one_in;
        int strength;
    };
    const Case cases[] = {{8, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE("one in " + std::to_string(c.one_in) + ", strength " +
                     std::to_string(c.strength));
        Picture before(768, 768, KEY_BACKGROUND);
        uint32_t state = 2463534242u;
        for (uint8_t& cell : before.cells) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            if (state % static_cast<uint32_t>(c.one_in) == 0) cell = KEY_SUBJECT;
        }
        expect_rounding_matches(before, c.strength, c.strength);
        if (HasFatalFailure()) return;
    }
}

// A frame of 640 x 240 cells holding a one-cell subject ring with 157 teeth, one cell
// wide and 110 long, hanging from its top every fourth column (x = 6, 10, ..., 630). The
// ring's own outline is short, so it is marked and the hole inside it is walked as
// background; after growing, the hole runs down and up every gap between two teeth, an
// outline longer than the store, so its walk is recorded. `detail` is drawn over the
// frame with its top-left cell at (x, y), '#' subject and '.' background.
Picture comb_hole_with(const std::vector<std::string>& detail, int x, int y) {
    const int w = 640, h = 240, tooth = 110;
    Picture p(w, h, KEY_BACKGROUND);
    for (int cx = 2; cx <= w - 3; ++cx) p.at(cx, 2) = p.at(cx, h - 3) = KEY_SUBJECT;
    for (int cy = 2; cy <= h - 3; ++cy) p.at(2, cy) = p.at(w - 3, cy) = KEY_SUBJECT;
    for (int cx = 6; cx < w - 6; cx += 4)
        for (int cy = 3; cy < 3 + tooth; ++cy) p.at(cx, cy) = KEY_SUBJECT;
    const Picture d = key_picture(detail);
    for (int dy = 0; dy < d.h; ++dy)
        for (int dx = 0; dx < d.w; ++dx) p.at(x + dx, y + dy) = d.at(dx, dy);
    return p;
}

// Chords painted after an outline walk was recorded change the outline: a later walk
// that runs into the recorded states must go by the mask as it is now. Background walks
// are the point here, since the chords turn subject cells into background.
TEST_F(ContourRoundingTest, WalksFollowingARecordedOutlineSeeChordsPaintedSince) {
    struct Case {
        const char* name;
        int strength;
        int x, y;  // where the detail's top-left cell lies
        std::vector<std::string> detail;
    };
    // clang-format off
    const Case cases[] = {
        // Grown, the specks close off the lower end of the gap at x = 444 and leave a
        // one-cell pocket at (445, 115) that meets it at a corner. The gap, walked from
        // its top, leaves through a corner into the hole: too long, recorded. The left
        // speck grows into a subject region whose walk runs around the closed gap, up
        // one tooth and down the next (225 points); its chords turn that whole rim into
        // background. The pocket's walk runs into the recorded states; through the cells
        // the chords opened it closes after 9 points and gets chords, where the outline
        // as recorded would run on past the store's end.
        {"three specks close off a gap whose rim is cut away", 3, 438, 112,
         {"#...#...#...#",  // the tips of the teeth (row 112)
          ".............",
          "........#....",
          ".....#.......",
          ".............",
          ".......#....."}},
        // The same with two gaps, at x = 256 and 260, and strength 9: the specks on the
        // tips of the teeth at x = 254 and 262 and the cluster between them close them
        // off, the cluster's walk runs up and down the three teeth around them (461
        // points), and the one-cell pocket at (261, 121) closes after 14 points.
        {"a cluster closes off two gaps whose rim is cut away", 9, 242, 112,
         {"#...#...#...#...#...#...",  // the tips of the teeth (row 112)
          "........................",
          "........................",
          "............#.......#...",
          "........................",
          "........................",
          ".............#.#....##..",
          "........................",
          "....................#...",
          "...............#.#......",
          "........................",
          "...................#...."}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_rounding_matches(comb_hole_with(c.detail, c.x, c.y), c.strength, c.strength);
        if (HasFatalFailure()) return;
    }
}

TEST_F(ContourRoundingTest, RoundingMatchesReferenceOnLargestFrame) {
    const Pattern patterns[] = {Pattern::blobs, Pattern::random_half, Pattern::checkerboard,
                                Pattern::comb,  Pattern::full,        Pattern::empty};
    for (Pattern pattern : patterns) {
        SCOPED_TRACE(pattern_name(pattern));
        const Picture before =
            make_pattern(pattern, MAX_FRAME_W, MAX_FRAME_H, KEY_SUBJECT, KEY_BACKGROUND, 9);
        expect_rounding_matches(before, 5, 5);
        if (HasFatalFailure()) return;
    }
}

}  // namespace

namespace {

// A comb: one-row bars every 4 rows joined by a spine. Its single subject region has an
// outline far longer than the outline store, and every cell of it would walk 30,000
// steps in turn; the region is closed after its first walk instead.
TEST_F(ContourRoundingTest, RegionWithTooLongOutlineIsWalkedOnceAndClosed) {
    const int w = 480, h = 320;
    Picture comb(w, h, KEY_BACKGROUND);
    for (int y = 2; y < h - 2; ++y) comb.at(2, y) = KEY_SUBJECT;
    for (int y = 2; y < h - 2; y += 4)
        for (int x = 2; x < w - 2; ++x) comb.at(x, y) = KEY_SUBJECT;
    load(comb);
    round_contours(w, h, 5);
    Picture after = key(w, h);
    Picture marks = work(w, h);
    // Grown by one cell and otherwise untouched: no chord was drawn.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int expected = after.at(x, y) == KEY_SUBJECT ? LONG_OUTLINE_MARK : 0;
            EXPECT_EQ(marks.at(x, y), expected) << x << "," << y;
        }
    EXPECT_EQ(after.at(3, 2), KEY_SUBJECT);
    EXPECT_EQ(after.at(3, 3), KEY_SUBJECT) << "grown";
}

}  // namespace

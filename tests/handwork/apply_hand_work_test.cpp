// The hand-work stage on small drawn masks: activity span, stamp order, footprints
// at the frame borders, points outside the frame, pen codes and the fill pass.
#include "engine/apply_hand_work.h"

#include "handwork/handwork_log.h"
#include "shell/work_buffers.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the hand-work stage on small masks and compares the whole result. A test draws the mask as
// text, puts records in the log, runs the stage for the current frame and reads the mask back as
// text. The mask planes and the log are shared by all tests, so the fixture refills the mask
// before each one and every new log replaces the last. Cells beyond the frame hold a marker value,
// which shows writes that the text picture cannot.
const unsigned char OUTSIDE = 7;  // every KeyMask byte beyond the frame

// Takes plain ints for easy tables. All but frame are narrowed to 16 bits, so hold, pen, x and y
// must lie within -32768 to 32767.
HandWorkRecord rec(int frame, int hold, int pen, int x, int y) {
    return HandWorkRecord{frame, static_cast<int16_t>(hold), static_cast<int16_t>(pen),
                          static_cast<int16_t>(x), static_cast<int16_t>(y)};
}

class ApplyHandWorkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host.start();
        ASSERT_TRUE(work_buffers_exist());
        // Most records below carry frame 100 and hold 0, which makes them active on exactly this
        // frame.
        host.edit.current = 100;
        fill_mask(KEY_BACKGROUND);
    }

    // The frame's cells get `value`, everything else in the plane OUTSIDE.
    void fill_mask(unsigned char value) {
        // The marker goes over the whole plane first and the frame on top. It uses w and h, so a
        // test that changes the size must do so before calling this.
        std::memset(KeyMask, OUTSIDE, BYTE_PLANE_BYTES);
        for (int y = 0; y < h; ++y) std::memset(KeyMask + y * MASK_STRIDE, value, w);
    }

    // The frame drawn as rows of characters: '#' subject (0), '.' background (2).
    void draw(const std::vector<std::string>& rows) {
        // The drawing sets the frame size. Rows must be present and of equal length, as the width
        // is taken from the first.
        h = static_cast<int>(rows.size());
        w = static_cast<int>(rows[0].size());
        fill_mask(KEY_BACKGROUND);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                KeyMask[y * MASK_STRIDE + x] = rows[y][x] == '#' ? KEY_SUBJECT : KEY_BACKGROUND;
    }

    // The reverse of draw. Any value other than subject or background appears as '?', so a stray
    // value fails the comparison.
    std::vector<std::string> picture() const {
        std::vector<std::string> rows;
        for (int y = 0; y < h; ++y) {
            std::string row;
            for (int x = 0; x < w; ++x) {
                const unsigned char v = KeyMask[y * MASK_STRIDE + x];
                row += v == KEY_SUBJECT ? '#' : (v == KEY_BACKGROUND ? '.' : '?');
            }
            rows.push_back(row);
        }
        return rows;
    }

    int cells_with(unsigned char value) const {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += KeyMask[y * MASK_STRIDE + x] == value;
        return n;
    }

    // Covers both the cells to the right of the frame in its own rows and the rows below it.
    bool outside_untouched() const {
        for (int i = 0; i < BYTE_PLANE_BYTES; ++i) {
            const int x = i % MASK_STRIDE, y = i / MASK_STRIDE;
            if ((x >= w || y >= h) && KeyMask[i] != OUTSIDE) return false;
        }
        return true;
    }

    // Uses the size left by the latest draw or assignment. The log is not changed by a run, so it
    // can be applied again to a new mask.
    void run() { apply_hand_work(host.edit.current, w, h); }

    // Starts by emptying the log, so a test can call this several times without earlier records
    // acting again.
    void log(const std::vector<HandWorkRecord>& records) {
        clear();
        for (const HandWorkRecord& r : records) ASSERT_TRUE(append(r));
    }

    TestHost host;
    int w = 16;
    int h = 12;
};

TEST_F(ApplyHandWorkTest, EmptyLogLeavesTheMaskAndClearsWorkMaskRows) {
    draw({"##..", "#...", "...."});
    // One row more than the frame has, so that the last check can show where the clearing stops.
    std::memset(WorkMask, 1, static_cast<size_t>(h + 1) * MASK_STRIDE);
    const std::vector<std::string> before = picture();
    run();
    EXPECT_EQ(picture(), before);
    for (int i = 0; i < h * MASK_STRIDE; ++i) ASSERT_EQ(WorkMask[i], 0) << i;
    EXPECT_EQ(WorkMask[h * MASK_STRIDE], 1);  // only rows 0 to h-1 are cleared
}

TEST_F(ApplyHandWorkTest, RecordIsActiveFromItsFrameForHoldFurtherFrames) {
    struct Case {
        int frame, hold, cur;
        bool active;
    };
    // With frame 100 and hold 5 the span is 100 to 105, both included. A hold of -1 makes it
    // empty, even on its own frame.
    const Case cases[] = {
        {100, 0, 100, true},
        {100, 0, 99, false},
        {100, 0, 101, false},
        {100, 5, 99, false},
        {100, 5, 100, true},
        {100, 5, 105, true},
        {100, 5, 106, false},
        {100, -1, 100, false},
        // The end of the span is formed without wrapping around.
        {INT_MAX, 5, INT_MAX, true},
        {INT_MIN, -1, 0, false},
        {INT_MIN, -1, INT_MIN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame << "+" << c.hold << " at " << c.cur);
        fill_mask(KEY_BACKGROUND);
        log({rec(c.frame, c.hold, 3, 5, 5)});
        host.edit.current = c.cur;
        run();
        // Tip 3 at (5, 5) is a 3 x 3 square well inside the frame, so an active record gives 9
        // cells.
        EXPECT_EQ(cells_with(KEY_SUBJECT), c.active ? 9 : 0);
    }
}

TEST_F(ApplyHandWorkTest, LaterStampWinsOnSharedCells) {
    // Tip 2 covers its point and the cells to the right and below, so the stamps at (3, 3) and (4,
    // 4) share just the cell (4, 4).
    log({rec(100, 0, 2, 3, 3), rec(100, 0, 102, 4, 4)});
    fill_mask(1);  // neither value, so both stamps show
    run();
    EXPECT_EQ(KeyMask[3 * MASK_STRIDE + 3], KEY_SUBJECT);
    EXPECT_EQ(KeyMask[4 * MASK_STRIDE + 4], KEY_BACKGROUND);  // shared: the later record

    // The same two records in the other order: the shared cell changes sides, while (5, 5) belongs
    // to the background stamp alone.
    log({rec(100, 0, 102, 4, 4), rec(100, 0, 2, 3, 3)});
    fill_mask(1);
    run();
    EXPECT_EQ(KeyMask[4 * MASK_STRIDE + 4], KEY_SUBJECT);
    EXPECT_EQ(KeyMask[5 * MASK_STRIDE + 5], KEY_BACKGROUND);
}

TEST_F(ApplyHandWorkTest, EachTipStampsItsFootprint) {
    struct Case {
        int pen;
        std::vector<std::string> expected;  // 9 x 9 frame, point at (4, 4)
    };
    // Tip 2 has no centre cell and reaches right and down from the point; the other three are
    // symmetric around it.
    const Case cases[] = {
        {2,
         {".........", ".........", ".........", ".........", "....##...", "....##...", ".........",
          ".........", "........."}},
        {3,
         {".........", ".........", ".........", "...###...", "...###...", "...###...", ".........",
          ".........", "........."}},
        {4,
         {".........", ".........", "...###...", "..#####..", "..#####..", "..#####..", "...###...",
          ".........", "........."}},
        {5,
         {".........", "...###...", "..#####..", ".#######.", ".#######.", ".#######.", "..#####..",
          "...###...", "........."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pen);
        draw(std::vector<std::string>(9, "........."));
        log({rec(100, 0, c.pen, 4, 4)});
        run();
        EXPECT_EQ(picture(), c.expected);
    }
}

TEST_F(ApplyHandWorkTest, FootprintsAreCutAtTheFrameBorder) {
    struct Case {
        int pen, x, y;
        std::vector<std::string> expected;  // 6 x 5 frame
    };
    // Worked example: tip 5 at (-2, 2) reaches three columns to the right, up to column 1, so its
    // widest rows leave two cells. At (9, 2) its leftmost column is 6, just past a frame of width
    // 6, and nothing is drawn.
    const Case cases[] = {
        {3, 0, 0, {"##....", "##....", "......", "......", "......"}},
        {5, 5, 4, {"......", "....##", "...###", "..####", "..####"}},
        {2, 5, 2, {"......", "......", ".....#", ".....#", "......"}},
        {2, 5, 4, {"......", "......", "......", "......", ".....#"}},
        // Points outside the frame still write the cells of their footprint inside it.
        {5, -2, 2, {"#.....", "##....", "##....", "##....", "#....."}},
        {5, 2, -3, {".###..", "......", "......", "......", "......"}},
        {4, 6, 5, {"......", "......", "......", ".....#", "....##"}},
        {5, 9, 2, {"......", "......", "......", "......", "......"}},
        {5, -32768, 32767, {"......", "......", "......", "......", "......"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pen " << c.pen << " at " << c.x << "," << c.y);
        draw(std::vector<std::string>(5, "......"));
        log({rec(100, 0, c.pen, c.x, c.y)});
        run();
        EXPECT_EQ(picture(), c.expected);
        // The picture shows the frame alone; a row that ran past the right border would be noticed
        // only here.
        EXPECT_TRUE(outside_untouched());
    }
}

TEST_F(ApplyHandWorkTest, CornerStampsOfTheLargestFrameStayInside) {
    w = MAX_FRAME_W;
    h = MAX_FRAME_H;
    fill_mask(KEY_BACKGROUND);
    // The first two stamps each keep a quarter of tip 5, rows of 4, 4, 3 and 2 cells, 13 in all.
    // The third record is a fill whose point lies just past the last corner and must add nothing.
    log({rec(100, 0, 5, w - 1, h - 1), rec(100, 0, 5, 0, 0), rec(100, 0, 1, w, h)});
    run();
    EXPECT_EQ(cells_with(KEY_SUBJECT), 26);  // 13 cells in each corner
}

TEST_F(ApplyHandWorkTest, PenCodesDecodeToValueAndTip) {
    struct Case {
        int pen;
        unsigned char value;
        int tip;
    };
    // Codes from 100 up mean background and have 100 taken off; the lower three bits then give the
    // tip. So 99 gives tip 3, 108 gives 8 and thus tip 0, and -3 gives 5, as negative codes keep
    // their two's complement bits.
    const Case cases[] = {
        {0, 0, 0},  {1, 0, 1},   {5, 0, 5},   {6, 0, 6},      {7, 0, 7},     {8, 0, 0},
        {99, 0, 3}, {100, 2, 0}, {101, 2, 1}, {105, 2, 5},    {108, 2, 0},   {356, 2, 0},
        {-3, 0, 5}, {-7, 0, 1},  {-8, 0, 0},  {-32768, 0, 0}, {32767, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pen);
        // Start values that no code decodes to, so an output left unset is noticed.
        unsigned char value = 99;
        int tip = -1;
        decode_pen(c.pen, &value, &tip);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(tip, c.tip);
    }
}

TEST_F(ApplyHandWorkTest, PenCodesStampTheirTipsFootprint) {
    struct Case {
        int pen;
        int subject_cells;     // on a background frame
        int background_cells;  // on a subject frame
    };
    // Tip 1 is missing because it is a fill and not a stamp. The code -6 decodes to tip 2, hence
    // its 4 cells.
    const Case cases[] = {
        {0, 0, 0},    {6, 37, 0},  {7, 37, 0},  {8, 0, 0},  {100, 0, 0},
        {106, 0, 37}, {108, 0, 0}, {-3, 37, 0}, {-6, 4, 0}, {-8, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pen);
        log({rec(100, 0, c.pen, 8, 6)});
        // The same log runs on both masks, because a stamp in the mask's own colour would not
        // show.
        fill_mask(KEY_BACKGROUND);
        run();
        EXPECT_EQ(cells_with(KEY_SUBJECT), c.subject_cells);
        fill_mask(KEY_SUBJECT);
        run();
        EXPECT_EQ(cells_with(KEY_BACKGROUND), c.background_cells);
    }
}

TEST_F(ApplyHandWorkTest, FootprintCellCountsMatchTheTable) {
    // Tips 5, 6 and 7 have equally large footprints, and tip 0 has no cells at all.
    const int expected[8] = {0, 1, 4, 9, 21, 37, 37, 37};
    for (int tip = 0; tip < 8; ++tip) {
        int cells = 0;
        const Footprint& f = PEN_FOOTPRINTS[tip];
        // Both ends of a row belong to it, hence the + 1: from -3 to 3 is 7 cells.
        for (int i = 0; i < f.row_count; ++i) cells += f.rows[i].last_dx - f.rows[i].first_dx + 1;
        EXPECT_EQ(cells, expected[tip]) << tip;
    }
}

TEST_F(ApplyHandWorkTest, FillsComeAfterAllStamps) {
    // The fill is logged first, yet floods the mask as the wall of stamps left it.
    draw(std::vector<std::string>(12, "................"));
    // The 3 x 3 stamps at rows 1, 4, 7 and 10 join into a wall over columns 7 to 9 and all 12
    // rows. The fill then stops at column 6, which makes ten subject columns; run first, it would
    // have flooded all 16.
    log({rec(100, 0, 1, 1, 1), rec(100, 0, 3, 8, 1), rec(100, 0, 3, 8, 4), rec(100, 0, 3, 8, 7),
         rec(100, 0, 3, 8, 10)});
    run();
    EXPECT_EQ(picture(), std::vector<std::string>(12, "##########......"));
}

TEST_F(ApplyHandWorkTest, FillFloodsTheSeedsRegionOnly) {
    draw({"....#...", "....#...", "#####...", "........"});
    log({rec(100, 0, 1, 0, 0)});
    run();
    EXPECT_EQ(picture(),
              (std::vector<std::string>{"#####...", "#####...", "#####...", "........"}));

    draw({"....#...", "....#...", "#####...", "........"});
    // The wall is the seed's region this time, and clearing it leaves nothing but background.
    log({rec(100, 0, 101, 4, 2)});  // background fill on the subject wall
    run();
    EXPECT_EQ(picture(), std::vector<std::string>(4, "........"));
}

TEST_F(ApplyHandWorkTest, LaterFillStopsAtCellsAnEarlierFillVisited) {
    // A background fill seeded inside the region a subject fill just painted changes
    // nothing: the region ends as subject.
    draw({"..##", "..##", "..##"});
    // The second seed lies in the left half, which the first fill has visited, so it must not turn
    // back to background.
    log({rec(100, 0, 1, 0, 0), rec(100, 0, 101, 1, 1)});
    run();
    EXPECT_EQ(picture(), std::vector<std::string>(3, "####"));

    // A background fill on the right-hand subject does not spread into the left half,
    // which the first fill visited (and painted the same value).
    draw({"..##", "..##", "..##"});
    // After the first fill the whole frame is subject. Without a memory of visited cells the
    // second fill would clear all four columns instead of the right two.
    log({rec(100, 0, 1, 0, 0), rec(100, 0, 101, 3, 0)});
    run();
    EXPECT_EQ(picture(), std::vector<std::string>(3, "##.."));
}

TEST_F(ApplyHandWorkTest, FillWhoseSeedHoldsItsValueChangesNothing) {
    draw({"##..", "##..", "...."});
    const std::vector<std::string> before = picture();
    // A subject fill on a subject cell and a background fill on a background cell.
    log({rec(100, 0, 1, 0, 0), rec(100, 0, 101, 3, 2)});
    run();
    EXPECT_EQ(picture(), before);
    // A stamp that set the seed's value first makes the fill a no-op too.
    log({rec(100, 0, 1, 3, 2), rec(100, 0, 2, 3, 2)});
    run();
    // The stamp at (3, 2) is cut to one cell by the corner. Had the fill not seen it, the
    // background region would have been flooded.
    EXPECT_EQ(picture(), (std::vector<std::string>{"##..", "##..", "...#"}));
}

TEST_F(ApplyHandWorkTest, FillPointOutsideTheFrameIsSkipped) {
    // The frame is 16 x 12, so 16 and 12 are the first values past the right and lower edges; the
    // rest test negative and extreme points.
    const int points[][2] = {{-1, 0}, {0, -1}, {16, 0}, {0, 12}, {-32768, -32768}, {32767, 5}};
    for (const auto& p : points) {
        SCOPED_TRACE(testing::Message() << p[0] << "," << p[1]);
        fill_mask(KEY_BACKGROUND);
        log({rec(100, 0, 1, p[0], p[1])});
        run();
        EXPECT_EQ(cells_with(KEY_SUBJECT), 0);
        EXPECT_TRUE(outside_untouched());
    }
}

TEST_F(ApplyHandWorkTest, InactiveAndTipZeroRecordsAreIgnored) {
    // In order: a span that ended a frame ago, one that begins a frame later, and tip 0 in both
    // colours.
    log({rec(99, 0, 1, 0, 0), rec(101, 3, 3, 5, 5), rec(100, 0, 0, 5, 5), rec(100, 0, 100, 5, 5)});
    run();
    EXPECT_EQ(cells_with(KEY_SUBJECT), 0);
}

TEST_F(ApplyHandWorkTest, FrameTooLargeForThePlanesIsLeftAlone) {
    log({rec(100, 0, 3, 5, 5)});
    // Called directly, not through run, so that w and h keep the fixture's 16 x 12 frame for the
    // count. The record at (5, 5) would leave 9 cells there if the size were accepted.
    apply_hand_work(host.edit.current, MAX_FRAME_W + 1, 10);
    apply_hand_work(host.edit.current, 10, 0);
    EXPECT_EQ(cells_with(KEY_SUBJECT), 0);
}

}  // namespace

// Track values the host does not clamp: the stages give what their formulas give,
// without overflowing.
#include "engine/inner_edges.h"
#include "shell/work_buffers.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

class ExtremeValues : public ::testing::Test {
protected:
    void SetUp() override { allocate_work_buffers(); }
    void TearDown() override { release_work_buffers(); }
};

TEST_F(ExtremeValues, InnerEdgeMapSplitAndThresholds) {
    const int w = 4, h = 10;
    // Edge strengths differ by 100 everywhere.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            EdgePlanes[EDGE_MAP_B][y * MASK_STRIDE + x] = 0;
            EdgePlanes[EDGE_MAP_A][y * MASK_STRIDE + x] = 100;
        }
    struct Case {
        int upper, lower, split_pct;
        int set_rows_from, set_rows_to;  // rows whose cells are set (1), the rest 0
    };
    const Case cases[] = {
        {INT_MIN, INT_MIN, 50, 0, -1},      // thresholds beyond every difference
        {INT_MAX, INT_MAX, 50, 0, h - 1},   // negative thresholds: every cell
        {INT_MAX, 1, INT_MAX, 0, h - 1},    // every row above the split
        {INT_MAX, 1, INT_MIN, -1, -2},      // every row below it: threshold 254
        {1, INT_MAX, INT_MIN, 0, h - 1},
        {250, 1, 50, 0, 4},                 // threshold 5 above row 5, 254 below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.upper << " " << c.lower << " " << c.split_pct);
        build_inner_edge_map(w, h, c.upper, c.lower, c.split_pct);
        for (int y = 0; y < h; ++y) {
            const int expected = y >= c.set_rows_from && y <= c.set_rows_to ? 1 : 0;
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(EdgePlanes[EDGE_INNER][y * MASK_STRIDE + x], expected) << y;
        }
    }
}

}  // namespace

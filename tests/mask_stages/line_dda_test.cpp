// The portable line stepper that stands in for GDI's LineDDA.
#include "platform/platform.h"

#include "tests/mask_stages/reference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using Points = std::vector<std::pair<int, int>>;

void CALLBACK collect(int x, int y, LPARAM data) {
    reinterpret_cast<Points*>(data)->push_back({x, y});
}

Points line(int x1, int y1, int x2, int y2) {
    Points points;
    EXPECT_TRUE(LineDDA(x1, y1, x2, y2, collect, reinterpret_cast<LPARAM>(&points)));
    return points;
}

const int REACH = 20;

// Start included, end excluded, one point per unit of the longer axis, each step one
// unit along the longer axis and at most one along the other, ending next to the end.
TEST(LineDdaTest, VisitsOnePointPerUnitOfTheLongerAxis) {
    for (int dy = -REACH; dy <= REACH; ++dy)
        for (int dx = -REACH; dx <= REACH; ++dx) {
            SCOPED_TRACE(std::to_string(dx) + "," + std::to_string(dy));
            const Points p = line(3, -4, 3 + dx, -4 + dy);
            const int longer = std::max(std::abs(dx), std::abs(dy));
            ASSERT_EQ(p.size(), static_cast<size_t>(longer));
            if (longer == 0) continue;
            EXPECT_EQ(p.front(), std::make_pair(3, -4));
            for (size_t i = 1; i < p.size(); ++i) {
                const int step_x = p[i].first - p[i - 1].first;
                const int step_y = p[i].second - p[i - 1].second;
                EXPECT_LE(std::abs(step_x), 1);
                EXPECT_LE(std::abs(step_y), 1);
                EXPECT_EQ(std::max(std::abs(step_x), std::abs(step_y)), 1);
            }
            const int gap_x = 3 + dx - p.back().first;
            const int gap_y = -4 + dy - p.back().second;
            EXPECT_EQ(std::max(std::abs(gap_x), std::abs(gap_y)), 1);  // next to the end
            for (const auto& q : p) EXPECT_NE(q, std::make_pair(3 + dx, -4 + dy));
        }
}

// The shorter axis takes the cell nearest the ideal line; exactly halfway between two
// cells it stays on the start's side and moves one step later.
TEST(LineDdaTest, TiesStayOnTheStartSide) {
    EXPECT_EQ(line(0, 0, 4, 2), (Points{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    EXPECT_EQ(line(0, 0, 2, 4), (Points{{0, 0}, {0, 1}, {1, 2}, {1, 3}}));
    EXPECT_EQ(line(4, 2, 0, 0), (Points{{4, 2}, {3, 2}, {2, 1}, {1, 1}}));
    EXPECT_EQ(line(0, 0, 2, 1), (Points{{0, 0}, {1, 0}}));
    EXPECT_EQ(line(0, 0, 3, 1), (Points{{0, 0}, {1, 0}, {2, 1}}));
    EXPECT_EQ(line(0, 0, 3, 3), (Points{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(line(0, 0, -3, 3), (Points{{0, 0}, {-1, 1}, {-2, 2}}));
    for (int dy = -REACH; dy <= REACH; ++dy)
        for (int dx = -REACH; dx <= REACH; ++dx)
            ASSERT_EQ(line(0, 0, dx, dy), ref_line_points(0, 0, dx, dy)) << dx << "," << dy;
}

TEST(LineDdaTest, CoincidingEndsVisitNothing) {
    EXPECT_TRUE(line(0, 0, 0, 0).empty());
    EXPECT_TRUE(line(2047, 5, 2047, 5).empty());
    EXPECT_TRUE(line(-7, -9, -7, -9).empty());
}

// The cells depend only on the offsets of the end from the start, and mirroring or
// transposing the offsets mirrors or transposes the cells.
TEST(LineDdaTest, DependsOnlyOnTheOffsetsAndIsSymmetric) {
    for (int dy = -REACH; dy <= REACH; ++dy)
        for (int dx = -REACH; dx <= REACH; ++dx) {
            SCOPED_TRACE(std::to_string(dx) + "," + std::to_string(dy));
            const Points base = line(0, 0, dx, dy);
            Points shifted = line(100, 60, 100 + dx, 60 + dy);
            for (auto& q : shifted) q = {q.first - 100, q.second - 60};
            EXPECT_EQ(shifted, base);

            Points mirrored_x = line(0, 0, -dx, dy);
            for (auto& q : mirrored_x) q.first = -q.first;
            EXPECT_EQ(mirrored_x, base);
            Points mirrored_y = line(0, 0, dx, -dy);
            for (auto& q : mirrored_y) q.second = -q.second;
            EXPECT_EQ(mirrored_y, base);
            Points transposed = line(0, 0, dy, dx);
            for (auto& q : transposed) std::swap(q.first, q.second);
            EXPECT_EQ(transposed, base);
        }
}

}  // namespace

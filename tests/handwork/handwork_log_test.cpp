// The hand-work log: repeats, capacity, undo and the absent log.
#include "handwork/handwork_log.h"

#include "tests/support/test_host.h"

#include <gtest/gtest.h>

namespace {

HandWorkRecord rec(int frame, int hold, int pen, int x, int y) {
    return HandWorkRecord{frame, static_cast<int16_t>(hold), static_cast<int16_t>(pen),
                          static_cast<int16_t>(x), static_cast<int16_t>(y)};
}

bool same(const HandWorkRecord& a, const HandWorkRecord& b) {
    return a.frame == b.frame && a.hold == b.hold && a.pen == b.pen && a.x == b.x && a.y == b.y;
}

class HandWorkLogTest : public ::testing::Test {
  protected:
    void SetUp() override { host.start(); }
    TestHost host;
};

TEST_F(HandWorkLogTest, StartsEmpty) {
    EXPECT_TRUE(handwork_log_exists());
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(undo_last());
}

TEST_F(HandWorkLogTest, AppendDistinctDropsOnlyARepeatOfTheLastRecord) {
    const HandWorkRecord base = rec(10, 0, 3, 5, 6);
    ASSERT_TRUE(append_distinct(base));
    EXPECT_TRUE(append_distinct(base));  // repeat of the last: true, nothing stored
    EXPECT_EQ(count(), 1);

    // A change in any one field makes a new record.
    const HandWorkRecord changed[] = {rec(11, 0, 3, 5, 6), rec(10, 1, 3, 5, 6),
                                      rec(10, 0, 103, 5, 6), rec(10, 0, 3, 4, 6),
                                      rec(10, 0, 3, 5, 7)};
    for (const HandWorkRecord& r : changed) {
        SCOPED_TRACE(testing::Message()
                     << r.frame << "," << r.hold << "," << r.pen << "," << r.x << "," << r.y);
        clear();
        ASSERT_TRUE(append_distinct(base));
        ASSERT_TRUE(append_distinct(r));
        EXPECT_EQ(count(), 2);
        EXPECT_TRUE(same(HandWorkLog.records[1], r));
        // Equal to an earlier record but not to the last: stored.
        EXPECT_TRUE(append_distinct(base));
        EXPECT_EQ(count(), 3);
    }
}

TEST_F(HandWorkLogTest, AppendKeepsRepeats) {
    const HandWorkRecord r = rec(1, 2, 3, 4, 5);
    EXPECT_TRUE(append(r));
    EXPECT_TRUE(append(r));
    EXPECT_EQ(count(), 2);
}

TEST_F(HandWorkLogTest, UndoRemovesOneRecordAndTheNextAppendOverwritesIt) {
    ASSERT_TRUE(append(rec(1, 0, 1, 1, 1)));
    ASSERT_TRUE(append(rec(2, 0, 1, 1, 1)));
    EXPECT_TRUE(undo_last());
    EXPECT_EQ(count(), 1);
    // The removed record is no longer "the last" for the repeat check.
    EXPECT_TRUE(append_distinct(rec(2, 0, 1, 1, 1)));
    EXPECT_EQ(count(), 2);
    ASSERT_TRUE(undo_last());
    ASSERT_TRUE(append(rec(3, 0, 1, 1, 1)));
    EXPECT_EQ(HandWorkLog.records[1].frame, 3);
    EXPECT_TRUE(undo_last());
    EXPECT_TRUE(undo_last());
    EXPECT_FALSE(undo_last());
    EXPECT_EQ(count(), 0);
}

TEST_F(HandWorkLogTest, ClearEmptiesTheLog) {
    ASSERT_TRUE(append(rec(1, 0, 1, 1, 1)));
    clear();
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(append_distinct(rec(1, 0, 1, 1, 1)));  // no last record to compare with
    EXPECT_EQ(count(), 1);
}

TEST_F(HandWorkLogTest, NeverGrowsBeyondItsCapacity) {
    for (int i = 0; i < HANDWORK_LOG_CAPACITY; ++i) ASSERT_TRUE(append(rec(i, 0, 1, 0, 0)));
    EXPECT_EQ(count(), HANDWORK_LOG_CAPACITY);
    EXPECT_FALSE(append(rec(-1, 0, 1, 0, 0)));
    EXPECT_FALSE(append_distinct(rec(-1, 0, 1, 0, 0)));
    // Even a repeat of the last record is refused when full.
    EXPECT_FALSE(append_distinct(rec(HANDWORK_LOG_CAPACITY - 1, 0, 1, 0, 0)));
    EXPECT_EQ(count(), HANDWORK_LOG_CAPACITY);
    EXPECT_EQ(HandWorkLog.records[HANDWORK_LOG_CAPACITY].frame, 0);  // slot untouched

    ASSERT_TRUE(undo_last());
    EXPECT_TRUE(append(rec(-1, 0, 1, 0, 0)));
    EXPECT_EQ(count(), HANDWORK_LOG_CAPACITY);
}

TEST(HandWorkLogAbsentTest, EveryOperationDoesNothing) {
    TestHost host;  // not started: no working buffers
    EXPECT_FALSE(handwork_log_exists());
    EXPECT_FALSE(append(rec(1, 0, 1, 1, 1)));
    EXPECT_FALSE(append_distinct(rec(1, 0, 1, 1, 1)));
    EXPECT_FALSE(undo_last());
    clear();
    EXPECT_EQ(count(), 0);
}

TEST(HandWorkLogLifecycleTest, EmptyAgainAfterRestart) {
    TestHost host;
    host.start();
    ASSERT_TRUE(append(rec(1, 0, 1, 1, 1)));
    host.stop();
    EXPECT_EQ(count(), 0);
    host.start();
    EXPECT_EQ(count(), 0);
}

}  // namespace

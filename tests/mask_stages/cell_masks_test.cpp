// The sixteen-cell masks the build uses, against the plain tests.
#include "engine/cell_masks.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// For the cells 2, 0, 2 and the value 2, n = 3 gives binary 101, that is 5.
uint32_t plain_equal(const unsigned char* p, int n, unsigned char value) {
    uint32_t bits = 0;
    for (int i = 0; i < n; ++i)
        if (p[i] == value) bits |= 1u << i;
    return bits;
}

TEST(CellMasksTest, EveryVersionMatchesThePlainTest) {
    std::mt19937 rng(7);
    unsigned char cells[32];
    // Values near the byte tests' edges: 0, 1, 0x7F, 0x80, 0xFF and the mask values.
    const unsigned char values[] = {0, 1, 2, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    for (int round = 0; round < 20000; ++round) {
        for (unsigned char& c : cells)
            c = (round & 1) ? values[rng() % 8] : static_cast<unsigned char>(rng());
        const unsigned char value = values[rng() % 8];
        // Varying the start exercises unaligned reads; 15 + 16 cells still end within the 32.
        const int offset = static_cast<int>(rng() % 16);
        const unsigned char* p = cells + offset;
        const uint32_t expected = plain_equal(p, 16, value);
        ASSERT_EQ(cell_masks::equal16(p, value), expected);
        ASSERT_EQ(cell_masks::equal16_words(p, value), expected);
        ASSERT_EQ(cell_masks::zero16(p), plain_equal(p, 16, 0));
        // The second block starts elsewhere in the same array and may overlap the first, which is
        // harmless as both are only read. An offset of 12 puts it at 17 % 16 = 1.
        const unsigned char* marks = cells + (offset + 5) % 16;
        ASSERT_EQ(cell_masks::open16(p, marks, value),
                  plain_equal(p, 16, value) & plain_equal(marks, 16, 0));
        uint32_t same = 0;
        for (int i = 0; i < 16; ++i)
            if (p[i] == marks[i]) same |= 1u << i;
        ASSERT_EQ(cell_masks::same16(p, marks), same);
        for (bool equal : {false, true}) {
            unsigned char out[16];
            cell_masks::mark16(p, value, equal, out);
            for (int i = 0; i < 16; ++i) ASSERT_EQ(out[i], (p[i] == value) == equal ? 1 : 0);
        }
        // Lengths run from 0, where no bit may be set, to the full 16.
        const int n = static_cast<int>(rng() % 17);
        ASSERT_EQ(cell_masks::equal_first(p, n, value), plain_equal(p, n, value));
    }
}

TEST(CellMasksTest, LowestAndHighestBits) {
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(cell_masks::lowest(1u << i), i);
        EXPECT_EQ(cell_masks::highest(1u << i), i);
        // Shifting left leaves bits i to 31 set and shifting right leaves bits 0 to i, so i is the
        // end sought among many set bits. For i = 4 the words are 0xFFFFFFF0 and 0x1F.
        EXPECT_EQ(cell_masks::lowest(~0u << i), i);
        EXPECT_EQ(cell_masks::highest(~0u >> (31 - i)), i);
    }
}

}  // namespace

// The sixteen-cell masks as a machine without SSE2 builds them: the header compiled
// once more, inside a namespace of its own, with the SSE2 path switched off.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#undef __SSE2__
namespace portable {
#include "engine/cell_masks.h"
}  // namespace portable

namespace {

// Bit i stands for cell i, lowest bit first, which is the layout every mask is compared in.
uint32_t plain_equal(const unsigned char* p, int n, unsigned char value) {
    uint32_t bits = 0;
    for (int i = 0; i < n; ++i)
        if (p[i] == value) bits |= 1u << i;
    return bits;
}

TEST(CellMasksPortableTest, EveryMaskMatchesThePlainTest) {
    namespace masks = portable::cell_masks;
    std::mt19937 rng(11);
    unsigned char key[32];
    unsigned char work[32];
    const unsigned char values[] = {0, 1, 2, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    for (int round = 0; round < 20000; ++round) {
        for (int i = 0; i < 32; ++i) {
            // Odd rounds draw from the eight listed values, so matches with the value sought are
            // frequent; even rounds cover all bytes.
            key[i] = (round & 1) ? values[rng() % 8] : static_cast<unsigned char>(rng());
            // About two thirds of the work cells are 0, so open16 meets both open and closed
            // cells.
            work[i] = (rng() % 3 == 0) ? static_cast<unsigned char>(rng()) : 0;
        }
        const unsigned char value = values[rng() % 8];
        // A start of at most 15 keeps even the shifted read at k + 1 inside the buffer: its last
        // cell is 15 + 1 + 15 = 31.
        const int at = static_cast<int>(rng() % 16);
        const unsigned char* k = key + at;
        const unsigned char* m = work + at;
        ASSERT_EQ(masks::equal16(k, value), plain_equal(k, 16, value));
        ASSERT_EQ(masks::zero16(k), plain_equal(k, 16, 0));
        ASSERT_EQ(masks::open16(k, m, value), plain_equal(k, 16, value) & plain_equal(m, 16, 0));
        uint32_t same = 0;
        for (int i = 0; i < 16; ++i)
            if (k[i] == k[i + 1]) same |= 1u << i;
        ASSERT_EQ(masks::same16(k, k + 1), same);
        for (bool equal : {false, true}) {
            unsigned char out[16];
            masks::mark16(k, value, equal, out);
            // With equal false the marks are inverted: 1 where the cell differs from value.
            for (int i = 0; i < 16; ++i) ASSERT_EQ(out[i], (k[i] == value) == equal ? 1 : 0);
        }
    }
}

}  // namespace

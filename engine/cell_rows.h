// Rows of cell bits: one bit per cell of a mask row, a machine word of cells at a time
// (64 cells, or 32 in the 32-bit build). The stages that decide each cell from a few
// neighbours pack the class of every cell of a row once and then decide a word of
// cells with a few shifts and logic operations; the packing uses the sixteen-cell masks
// (and with them the one SIMD switch).
#pragma once

#include "engine/cell_masks.h"
#include "shell/work_buffers.h"

#include <cstdint>

namespace cell_rows {

using Word = uintptr_t;
const int WORD_BITS = static_cast<int>(sizeof(Word) * 8);
const int ROW_WORDS = MASK_STRIDE / WORD_BITS;

// Bit b of word k stands for column k * WORD_BITS + b. One zero word on each side, so
// that the neighbours of the first and last columns read 0 (outside the frame).
struct BitRow {
    Word words[ROW_WORDS + 2];
    Word* cells() { return words + 1; }
    const Word* cells() const { return words + 1; }
};

// Words that hold columns 0 .. w-1.
inline int words_for(int w) {
    return (w + WORD_BITS - 1) / WORD_BITS;
}

// The bits of columns 0 .. n-1 of a word: none for n <= 0, every bit for n >= WORD_BITS.
inline Word first_bits(int n) {
    if (n <= 0) return 0;
    return n >= WORD_BITS ? ~Word(0) : (Word(1) << n) - 1;
}

// Bits of columns 0 .. w-1 of a mask row: bit set where in_class(16 cells) gives it.
// Reads the row up to the next whole word of columns (the row is MASK_STRIDE long);
// bits from column w on are clear, and so is the word after the last.
template <typename Class16>
inline void pack_row(const unsigned char* row, int w, Class16 in_class, BitRow& out) {
    Word* bits = out.cells();
    const int words = words_for(w);
    for (int k = 0; k < words; ++k) {
        Word v = 0;
        for (int i = 0; i < WORD_BITS; i += 16)
            v |= static_cast<Word>(in_class(row + k * WORD_BITS + i)) << i;
        bits[k] = v;
    }
    if (words > 0) bits[words - 1] &= first_bits(w - (words - 1) * WORD_BITS);
    bits[words] = 0;
    out.words[0] = 0;
}

// A row of zero bits.
inline void clear_row(BitRow& row, int w) {
    for (int k = 0; k <= words_for(w) + 1; ++k) row.words[k] = 0;
}

// Word k of the row moved so that the bit of column x holds column x - s (s = 1 ..
// WORD_BITS - 1): the neighbours s columns to the left.
inline Word from_left(const Word* bits, int k, int s) {
    return (bits[k] << s) | (bits[k - 1] >> (WORD_BITS - s));
}
// The same with column x + s: the neighbours s columns to the right.
inline Word from_right(const Word* bits, int k, int s) {
    return (bits[k] >> s) | (bits[k + 1] << (WORD_BITS - s));
}

// Calls f(x) for every set bit of word k, in column order.
template <typename F>
inline void for_each_cell(Word bits, int k, F f) {
    for (; bits != 0; bits &= bits - 1) f(k * WORD_BITS + __builtin_ctzll(bits));
}

}  // namespace cell_rows

// Sixteen mask cells at a time: bit i of a mask stands for cell p[i]. The plain version
// works on 64-bit words and serves builds without SIMD; the tests hold the SSE2 one to it.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/simd.h"

namespace cell_masks {

const uint32_t ALL = 0xFFFF;

// The portable version: eight cells per 64-bit word (byte i of the word is p[i] on a
// little-endian machine), a per-byte test that leaves the high bit of every byte that
// passes without carries between bytes, and the high bits gathered into eight bits.
inline uint32_t zero8_words(const unsigned char* p) {
    const uint64_t low7 = UINT64_C(0x7F7F7F7F7F7F7F7F);
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    const uint64_t zero_bytes = ~(((v & low7) + low7) | v) & ~low7;
    return static_cast<uint32_t>(((zero_bytes >> 7) * UINT64_C(0x0102040810204080)) >> 56);
}
inline uint32_t equal16_words(const unsigned char* p, unsigned char value) {
    unsigned char cells[16];
    for (int i = 0; i < 16; ++i) cells[i] = static_cast<unsigned char>(p[i] ^ value);
    return zero8_words(cells) | (zero8_words(cells + 8) << 8);
}

// Bit i set where p[i] == value, for i = 0 .. 15.
inline uint32_t equal16(const unsigned char* p, unsigned char value) {
#if defined(MOKURINA_SIMD_SSE2)
    const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i same = _mm_cmpeq_epi8(cells, _mm_set1_epi8(static_cast<char>(value)));
    return static_cast<uint32_t>(_mm_movemask_epi8(same));
#else
    return equal16_words(p, value);
#endif
}
inline uint32_t zero16(const unsigned char* p) {
    return equal16(p, 0);
}

// Bit i set where key[i] == value and work[i] == 0: the open cells of a fill.
inline uint32_t open16(const unsigned char* key, const unsigned char* work, unsigned char value) {
#if defined(MOKURINA_SIMD_SSE2)
    const __m128i keys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    const __m128i marks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(work));
    const __m128i same = _mm_cmpeq_epi8(keys, _mm_set1_epi8(static_cast<char>(value)));
    const __m128i free = _mm_cmpeq_epi8(marks, _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(same, free)));
#else
    return equal16_words(key, value) & equal16_words(work, 0);
#endif
}

// Bit i set where a[i] == b[i].
inline uint32_t same16(const unsigned char* a, const unsigned char* b) {
#if defined(MOKURINA_SIMD_SSE2)
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(left, right)));
#else
    unsigned char differences[16];
    for (int i = 0; i < 16; ++i) differences[i] = static_cast<unsigned char>(a[i] ^ b[i]);
    return equal16_words(differences, 0);
#endif
}

// out[i] <- 1 where (p[i] == value) == equal, else 0, for i = 0 .. 15.
inline void mark16(const unsigned char* p, unsigned char value, bool equal, unsigned char* out) {
#if defined(MOKURINA_SIMD_SSE2)
    const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i same = _mm_cmpeq_epi8(cells, _mm_set1_epi8(static_cast<char>(value)));
    const __m128i one = _mm_set1_epi8(1);
    const __m128i marks = equal ? _mm_and_si128(same, one) : _mm_andnot_si128(same, one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), marks);
#else
    for (int i = 0; i < 16; ++i) out[i] = (p[i] == value) == equal ? 1 : 0;
#endif
}

// The same for the first n cells (0 <= n <= 16); bits from n on are clear.
inline uint32_t equal_first(const unsigned char* p, int n, unsigned char value) {
    if (n >= 16) return equal16(p, value);
    uint32_t bits = 0;
    for (int i = 0; i < n; ++i) bits |= static_cast<uint32_t>(p[i] == value) << i;
    return bits;
}

// Index of the lowest / highest set bit; bits must not be 0.
inline int lowest(uint32_t bits) {
    return __builtin_ctz(bits);
}
inline int highest(uint32_t bits) {
    return 31 - __builtin_clz(bits);
}

}  // namespace cell_masks

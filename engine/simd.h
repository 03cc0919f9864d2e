// The one SIMD switch. MOKURINA_SIMD_SSE2 is defined wherever the compiler targets SSE2
// (both builds: x86-64, and the 32-bit build compiled with -msse2) unless the build
// turns SIMD off with MOKURINA_NO_SIMD (CMake option MOKURINA_SIMD=OFF, preset
// native-plain). Every kernel has a plain version and, under this switch, its SSE2
// version beside it, in that order; the plain one is the reference the tests hold the
// others to.
//
// MOKURINA_SIMD_AVX2 marks where our hosts may add AVX2 versions, chosen at run time by
// what the processor has: 64-bit x86 with GCC or clang, whose target attribute compiles
// a single function for AVX2 without -mavx2 for the whole build. The plug-in itself
// stays on SSE2, and so does the 32-bit build (the Windows test host included).
#pragma once

#if defined(__SSE2__) && !defined(MOKURINA_NO_SIMD)
#define MOKURINA_SIMD_SSE2 1
#include <emmintrin.h>
#endif

#if defined(MOKURINA_SIMD_SSE2)
namespace simd {

// Splits 48 bytes of three interleaved channels (c0 c1 c2 c0 c1 c2 ...) into one register
// per channel: four rounds of interleaving the two halves of three registers undo the
// stride of three.
inline void split3_bytes(const unsigned char* p, __m128i t[3]) {
    for (int i = 0; i < 3; ++i)
        t[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    for (int round = 0; round < 4; ++round) {
        const __m128i u0 = _mm_unpacklo_epi8(t[0], _mm_unpackhi_epi64(t[1], t[1]));
        const __m128i u1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(t[0], t[0]), t[2]);
        const __m128i u2 = _mm_unpacklo_epi8(t[1], _mm_unpackhi_epi64(t[2], t[2]));
        t[0] = u0;
        t[1] = u1;
        t[2] = u2;
    }
}

}  // namespace simd
#endif

#if defined(MOKURINA_SIMD_SSE2) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MOKURINA_SIMD_AVX2 1
#define MOKURINA_TARGET_AVX2 __attribute__((target("avx2")))
#endif

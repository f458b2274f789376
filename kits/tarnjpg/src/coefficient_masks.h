// Masks over a block's 64 coefficients, so that scans walk the set bits
// rather than every position.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnjpg {

// Bit k set where |blk[k]| >= threshold (>= 1): scans walk the set bits
// rather than every coefficient, most of which are zero or below the scan's
// bit position.
inline uint64_t at_least(const int16_t* blk, int threshold) {
    if (threshold > 32767) return 0;  // (AC coefficients are within +-32767)
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi16(int16_t(threshold - 1));
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int i = 0; i < 64; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + i + 8));
        a = _mm_max_epi16(a, _mm_subs_epi16(zero, a));
        b = _mm_max_epi16(b, _mm_subs_epi16(zero, b));
        __m128i over = _mm_packs_epi16(_mm_cmpgt_epi16(a, below), _mm_cmpgt_epi16(b, below));
        mask |= uint64_t(uint32_t(_mm_movemask_epi8(over))) << i;
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k)
        if ((blk[k] < 0 ? -blk[k] : blk[k]) >= threshold) mask |= uint64_t(1) << k;
    return mask;
#endif
}

// Bits first .. last.
inline uint64_t span(int first, int last) {
    uint64_t upto = last >= 63 ? ~uint64_t(0) : (uint64_t(1) << (last + 1)) - 1;
    return upto & ~((uint64_t(1) << first) - 1);
}

}  // namespace tarnjpg

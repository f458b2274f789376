// Which coefficients of a block are non-zero, as one word: counting them
// over any set of positions is then a mask and a population count.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnjpg {

// Bit k set where block[k] (zig-zag) is non-zero.
inline uint64_t nonzero_positions(const int16_t* block) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t zeros = 0;
    for (int i = 0; i < 64; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
        __m128i is_zero = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        zeros |= uint64_t(uint32_t(_mm_movemask_epi8(is_zero))) << i;
    }
    return ~zeros;
#else
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k)
        if (block[k]) mask |= uint64_t(1) << k;
    return mask;
#endif
}

// How many bits are set. (Without the population count instruction in the
// target, the builtin is a library call, and this is asked once a decision.)
inline int count_bits(uint64_t x) {
#if defined(__POPCNT__)
    return __builtin_popcountll(x);
#else
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return int((x * 0x0101010101010101u) >> 56);
#endif
}

// The positions listed, as bits.
constexpr uint64_t position_set(const uint8_t* positions, int count) {
    uint64_t mask = 0;
    for (int i = 0; i < count; ++i) mask |= uint64_t(1) << positions[i];
    return mask;
}

// How many of `positions` lie at or below the highest non-zero among them
// (0 if none): for a line, whose positions rise in zig-zag order along it,
// 1 + the index of its last non-zero.
inline int last_nonzero_of(uint64_t nonzero, uint64_t positions) {
    uint64_t set = nonzero & positions;
    if (!set) return 0;
    int highest = 63 - __builtin_clzll(set);
    uint64_t up_to = highest == 63 ? ~uint64_t(0) : (uint64_t(2) << highest) - 1;
    return count_bits(positions & up_to);
}

}  // namespace tarnjpg

// How large each coefficient is in the blocks around the one being coded:
// six times the weighted mean magnitude over the blocks above, left,
// above-left and above-right (above and left weigh two), rescaled where some
// are missing. Measured in runs of eight coefficients, only as far as a
// block asks: most blocks want their first row and column at most.
#pragma once

#include <cstdint>

#include "nonzero_positions.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnjpg {

class NeighbourSums {
public:
    // Zig-zag positions below this hold every first-row and first-column coefficient.
    static constexpr int kLinesEnd = 40;

    // The blocks around, null where missing; above-left counts only with
    // above and left, above-right only with all three.
    void start(const int16_t* above, const int16_t* left, const int16_t* above_left, const int16_t* above_right) {
        above_ = above;
        left_ = left;
        above_left_ = above_left;
        above_right_ = above_right;
        shape_ = above && left ? (above_right ? Shape::kAll : Shape::kNoAboveRight)
                 : above || left ? Shape::kOne
                                 : Shape::kNone;
        if (shape_ == Shape::kOne && !above_) above_ = left;
        measured_ = 0;
    }

    // Makes positions below `end` (a multiple of eight) readable.
    void measure_below(int end) {
        for (; measured_ < end; measured_ += 8) measure_eight(measured_);
    }

    // Exact below kExactBelow, and at least that otherwise (every bucket of
    // these sums ends far lower).
    static constexpr int kExactBelow = 13106;
    int operator[](int k) const { return sum_[k]; }

    // How many AC positions (1 .. 63) hold a sum of at least `limit`
    // (1 .. kExactBelow); all 64 must be measured. (Asked of every block
    // with an AC non-zero around: a compare per lane beats a loop of 63.)
    int count_ac_at_least(int limit) const;

private:
    enum class Shape { kAll, kNoAboveRight, kOne, kNone };

    // (Saturating 16-bit lanes: eight at a time, where 32-bit sums took two
    // registers and the widening between.)
    void measure_eight(int k);

    const int16_t* above_ = nullptr;  // with one neighbour: that one
    const int16_t* left_ = nullptr;
    const int16_t* above_left_ = nullptr;
    const int16_t* above_right_ = nullptr;
    Shape shape_ = Shape::kNone;
    int measured_ = 0;  // positions below it are measured
    uint16_t sum_[64];
};

namespace neighbour_lanes {

// Largest magnitude whose multiple of six fits 16 bits.
constexpr int kSixFold = 10922;

#if defined(__SSE2__)
inline __m128i load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// |x| as unsigned (-32768 gives 32768).
inline __m128i magnitude(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
inline __m128i min_unsigned(__m128i x, int limit) { return _mm_sub_epi16(x, _mm_subs_epu16(x, _mm_set1_epi16(int16_t(limit)))); }
inline __m128i six_fold(__m128i x) { return _mm_mullo_epi16(min_unsigned(x, kSixFold), _mm_set1_epi16(6)); }
#else
inline int magnitude(int x) { return x < 0 ? -x : x; }
inline int saturate(int x) { return x < 65535 ? x : 65535; }
inline int six_fold(int x) { return 6 * (x < kSixFold ? x : kSixFold); }
#endif

}  // namespace neighbour_lanes

inline void NeighbourSums::measure_eight(int k) {
    using namespace neighbour_lanes;
#if defined(__SSE2__)
    __m128i* out = reinterpret_cast<__m128i*>(sum_ + k);
    if (shape_ == Shape::kNone) {
        _mm_storeu_si128(out, _mm_setzero_si128());
        return;
    }
    __m128i a = magnitude(load(above_ + k));
    if (shape_ == Shape::kOne) {
        _mm_storeu_si128(out, six_fold(a));
        return;
    }
    __m128i sides = _mm_adds_epu16(a, magnitude(load(left_ + k)));
    __m128i s = _mm_adds_epu16(_mm_adds_epu16(sides, sides), magnitude(load(above_left_ + k)));
    if (shape_ == Shape::kAll) {
        _mm_storeu_si128(out, _mm_adds_epu16(s, magnitude(load(above_right_ + k))));
        return;
    }
    // Five weights' worth, scaled to six: n / 5 is (n * 52429) >> 18 for
    // every n below 2^16.
    _mm_storeu_si128(out, _mm_srli_epi16(_mm_mulhi_epu16(six_fold(s), _mm_set1_epi16(int16_t(52429))), 2));
#else
    for (int i = k; i < k + 8; ++i) {
        int s = 0;
        if (shape_ == Shape::kOne) {
            s = six_fold(magnitude(above_[i]));
        } else if (shape_ != Shape::kNone) {
            s = saturate(2 * (magnitude(above_[i]) + magnitude(left_[i])) + magnitude(above_left_[i]));
            s = shape_ == Shape::kAll ? saturate(s + magnitude(above_right_[i])) : six_fold(s) / 5;
        }
        sum_[i] = uint16_t(s);
    }
#endif
}

inline int NeighbourSums::count_ac_at_least(int limit) const {
    uint64_t below = 0;  // bit k: sum_[k] < limit
#if defined(__SSE2__)
    using neighbour_lanes::load;
    const __m128i under = _mm_set1_epi16(int16_t(limit - 1)), zero = _mm_setzero_si128();
    const int16_t* sums = reinterpret_cast<const int16_t*>(sum_);
    for (int k = 0; k < 64; k += 16) {
        // (Unsigned lanes: x - (limit - 1) saturates to zero exactly where x < limit.)
        __m128i low = _mm_cmpeq_epi16(_mm_subs_epu16(load(sums + k), under), zero);
        __m128i high = _mm_cmpeq_epi16(_mm_subs_epu16(load(sums + k + 8), under), zero);
        below |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(low, high)))) << k;
    }
#else
    for (int k = 0; k < 64; ++k) below |= uint64_t(sum_[k] < limit) << k;
#endif
    return count_bits(~below & ~uint64_t(1));
}

}  // namespace tarnjpg

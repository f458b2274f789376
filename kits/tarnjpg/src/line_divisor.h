// Rounded division of an edge prediction's target by a line's divisor (the
// DC basis weight times the quantiser). A block asks for up to sixteen such
// quotients while its divisors stay those of its table, so each divisor is
// turned once into a multiplier and a shift: exact, and a fraction of a
// hardware division's cost.
#pragma once

#include <cstdint>

namespace tarnjpg {

class LineDivisor {
public:
    // `divisor` in 16 .. 2^28 (the multiplier then fits 64 bits, and the
    // dividends of quotients below 2047 stay below 2^39).
    void set(int64_t divisor);

    // target / divisor rounded to nearest, halves away from zero, saturating
    // at +-2047.
    int rounded_quotient(int64_t target) const {
        uint64_t magnitude = uint64_t(target >= 0 ? target : -target) + half_;
        if (magnitude >= limit_) return target >= 0 ? 2047 : -2047;
        int value = int(high_product(magnitude, multiplier_) >> (kShift - 64));
        return target >= 0 ? value : -value;
    }

private:
    // A dividend n < 2^39 times ceil(2^67 / d) over 2^67 floors to n / d:
    // the multiplier exceeds 2^67 / d by less than one, so the product
    // overshoots n / d by less than n / 2^67 < 2^-28 < 1 / d, never enough
    // to carry n / d, whose fraction is at most 1 - 1 / d, past an integer.
    static constexpr int kShift = 67;

    static uint64_t high_product(uint64_t a, uint64_t b) {
        __extension__ typedef unsigned __int128 Wide;
        return uint64_t((Wide(a) * b) >> 64);
    }

    uint64_t half_ = 0;
    uint64_t limit_ = 0;  // 2047 divisors
    uint64_t multiplier_ = 0;
};

}  // namespace tarnjpg

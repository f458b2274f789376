// The two directions of the model share one code path: every coding step
// takes the value (ignored when decoding) and returns the value coded.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "binary_coder.h"
#include "bit_io.h"

namespace tarnmp3 {

// Adaptation shift after n observations of a context: the bit width of
// n + 1, at most 7.
constexpr std::array<uint8_t, 128> make_adaptation_shifts() {
    std::array<uint8_t, 128> shifts{};
    for (unsigned n = 0; n < shifts.size(); ++n) shifts[n] = uint8_t(std::min(int(std::bit_width(n + 1u)), 7));
    return shifts;
}
inline constexpr std::array<uint8_t, 128> kAdaptationShift = make_adaptation_shifts();

// Probability of a zero bit in 1/65536 for the range coder's encode_with and
// decode_with. It learns fast while a context is young and settles to a
// slow, steady rate: most contexts here see long stationary stretches.
class AdaptiveBit {
public:
    uint32_t p0() const { return p_; }
    void update(int bit) {
        int shift = kAdaptationShift[seen_];
        if (seen_ < kSettled) ++seen_;
        if (bit)
            p_ = uint16_t(p_ - ((p_ - kMin) >> shift));
        else
            p_ = uint16_t(p_ + ((kMax - p_) >> shift));
    }

private:
    static constexpr int kSettled = int(kAdaptationShift.size()) - 1;
    static constexpr uint32_t kMin = 32, kMax = 65536 - 32;
    uint16_t p_ = 32768;
    uint8_t seen_ = 0;
};

struct EncodeSide {
    static constexpr bool encoding = true;
    explicit EncodeSide(std::vector<uint8_t>& out) : coder(out) {}
    int bit(AdaptiveBit& ctx, int b) {
        coder.encode_with(ctx.p0(), b);
        ctx.update(b);
        return b;
    }
    uint32_t direct(uint32_t value, int n) {
        coder.encode_direct(value, n);
        return value;
    }
    bool exhausted() const { return false; }
    kitcoder::Encoder coder;
    BitReader* main = nullptr;  // the joined main data of the frames being packed
    bool damaged = false;
};

struct DecodeSide {
    static constexpr bool encoding = false;
    DecodeSide(const uint8_t* data, size_t size) : coder(data, size) {}
    int bit(AdaptiveBit& ctx, int) {
        int b = coder.decode_with(ctx.p0());
        ctx.update(b);
        return b;
    }
    uint32_t direct(uint32_t, int n) { return coder.decode_direct(n); }
    bool exhausted() const { return coder.overrun(); }
    kitcoder::Decoder coder;
    BitWriter* main = nullptr;  // the main data being rebuilt
    bool damaged = false;
};

// Binary tree over nbits bits; ctx holds 1 << nbits models.
template <class Side>
int code_tree(Side& side, AdaptiveBit* ctx, int nbits, int value) {
    int node = 1;
    for (int i = nbits - 1; i >= 0; --i) node = node * 2 + side.bit(ctx[node], (value >> i) & 1);
    return node - (1 << nbits);
}

// Exp-Golomb style number with an adaptive length and adaptive leading
// mantissa bits; the low bits of long numbers go as plain bits.
struct NumberModel {
    static constexpr int kLevels = 24;
    static constexpr int kModelledBits = 2;
    AdaptiveBit more[kLevels];
    AdaptiveBit mantissa[kLevels][1 << kModelledBits];
};

template <class Side>
uint32_t code_number(Side& side, NumberModel& m, uint32_t value) {
    uint32_t v = value + 1;
    int level = 0;
    if (Side::encoding)
        while ((v >> (level + 1)) != 0) ++level;
    int coded = 0;
    for (;;) {
        if (coded >= NumberModel::kLevels - 1) {
            side.damaged = true;
            return 0;
        }
        if (!side.bit(m.more[coded], coded < level)) break;
        ++coded;
    }
    level = coded;
    uint32_t result = 1;
    int modelled = std::min(level, NumberModel::kModelledBits);
    int node = 1;
    for (int b = 0; b < modelled; ++b) {
        int bit = side.bit(m.mantissa[level][node & ((1 << NumberModel::kModelledBits) - 1)],
                           int((v >> (level - 1 - b)) & 1));
        node = node * 2 + bit;
        result = result * 2 + uint32_t(bit);
    }
    int rest = level - modelled;
    if (rest > 0) result = (result << rest) | side.direct(v & ((1u << rest) - 1), rest);
    return result - 1;
}

struct SignedModel {
    AdaptiveBit zero;
    AdaptiveBit negative;
    NumberModel magnitude;
};

template <class Side>
int code_signed(Side& side, SignedModel& m, int value) {
    if (!side.bit(m.zero, value != 0)) return 0;
    int negative = side.bit(m.negative, value < 0);
    int magnitude = int(code_number(side, m.magnitude, uint32_t((value < 0 ? -value : value) - 1))) + 1;
    return negative ? -magnitude : magnitude;
}

}  // namespace tarnmp3

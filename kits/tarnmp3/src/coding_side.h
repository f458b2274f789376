// The two directions of the model share one code path: every coding step
// takes the value (ignored when decoding) and returns the value coded.
#pragma once

#include <cstdint>
#include <vector>

#include "binary_coder.h"
#include "bit_io.h"

namespace tarnmp3 {

using kitcoder::AdaptiveBit;

struct EncodeSide {
    static constexpr bool encoding = true;
    explicit EncodeSide(std::vector<uint8_t>& out) : coder(out) {}
    int bit(AdaptiveBit& ctx, int b) {
        coder.encode(ctx, b);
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
    int bit(AdaptiveBit& ctx, int) { return coder.decode(ctx); }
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

// Exp-Golomb style number with adaptive length and leading mantissa bits.
struct NumberModel {
    static constexpr int kLevels = 24;
    AdaptiveBit more[kLevels];
    AdaptiveBit top[kLevels];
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
        int more = side.bit(m.more[coded], coded < level);
        if (!more) break;
        ++coded;
    }
    level = coded;
    if (level == 0) return 0;
    uint32_t mantissa = 1;
    mantissa = mantissa * 2 + uint32_t(side.bit(m.top[level], int((v >> (level - 1)) & 1)));
    if (level > 1) mantissa = (mantissa << (level - 1)) | side.direct(v & ((1u << (level - 1)) - 1), level - 1);
    return mantissa - 1;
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

// Binary decisions predicted by several contexts at once: each context keeps
// an adaptive probability, and a small learned mixer weighs them in the
// logistic domain. Encoder and decoder run the same integer arithmetic.
#pragma once

#include <cstdint>
#include <vector>

#include "binary_coder.h"

namespace tarnjpg {

// Probability of a one bit in 1/65536; adapts fast while young, then settles.
class Counter {
public:
    int p12() const { return p_ >> 4; }
    void update(int bit) {
        int target = bit ? 65535 : 0;
        p_ = uint16_t(p_ + (((target - int(p_)) * kRate[n_]) >> 16));
        if (n_ < kLimit) ++n_;
    }

private:
    static constexpr int kLimit = 60;
    static const int32_t kRate[kLimit + 1];
    uint16_t p_ = 32768;
    uint8_t n_ = 0;
};

constexpr int kMixInputs = 4;  // three contexts and a bias

struct MixWeights {
    int32_t w[kMixInputs] = {22000, 22000, 22000, 0};
};

int stretch(int p12);
int squash(int x);

// Mixes the three counters' predictions, codes the bit, trains everything.
template <class Bits>
int mix_code(Bits& bits, Counter& a, Counter& b, Counter& c, MixWeights& weights, int bit) {
    int st[kMixInputs] = {stretch(a.p12()), stretch(b.p12()), stretch(c.p12()), 256};
    int64_t dot = 0;
    for (int i = 0; i < kMixInputs; ++i) dot += int64_t(weights.w[i]) * st[i];
    int p = squash(int(dot >> 16));
    if (p < 1) p = 1;
    if (p > 4095) p = 4095;
    bit = bits.code(uint32_t(4096 - p) << 4, bit);
    int err = ((bit << 12) - p) * 6;
    for (int i = 0; i < kMixInputs; ++i) weights.w[i] += (st[i] * err) >> 10;
    a.update(bit);
    b.update(bit);
    c.update(bit);
    return bit;
}

// A single counter's prediction, for decisions with one good context.
template <class Bits>
int direct_code(Bits& bits, Counter& a, int bit) {
    int p = a.p12();
    if (p < 1) p = 1;
    if (p > 4095) p = 4095;
    bit = bits.code(uint32_t(4096 - p) << 4, bit);
    a.update(bit);
    return bit;
}

class EncodingBits {
public:
    static constexpr bool kDecoding = false;
    explicit EncodingBits(std::vector<uint8_t>& out) : encoder_(out) {}
    int code(uint32_t p0, int bit) {
        encoder_.encode_with(p0, bit);
        return bit;
    }
    void finish() { encoder_.finish(); }
    bool overrun() const { return false; }

private:
    kitcoder::Encoder encoder_;
};

class DecodingBits {
public:
    static constexpr bool kDecoding = true;
    DecodingBits(const uint8_t* data, size_t size) : decoder_(data, size) {}
    int code(uint32_t p0, int) { return decoder_.decode_with(p0); }
    void finish() {}
    bool overrun() const { return decoder_.overrun(); }

private:
    kitcoder::Decoder decoder_;
};

}  // namespace tarnjpg

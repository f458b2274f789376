// Binary decisions predicted by several contexts at once: each context keeps
// an adaptive probability, and a small learned mixer weighs them in the
// logistic domain. Encoder and decoder run the same integer arithmetic.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hidden_value.h"
#include "model_bits.h"

namespace tarnjpg {

// Probability of a one bit in 1/65536; adapts fast while young, then settles.
// (The probability and the count of updates share one word, the count above:
// a step never carries out of the probability, so an update is one addition
// to the word.)
class Counter {
public:
    int p12() const { return int(state_ & 0xFFFF) >> 4; }
    void update(int bit) {
        int target = bit ? 65535 : 0;
        uint32_t n = state_ >> 16;
        int step = ((target - int(state_ & 0xFFFF)) * kRate.rate[n]) >> 16;
        state_ += uint32_t(step) + kRate.count_step[n];
    }

private:
    static constexpr int kLimit = 255;
    struct RateTable {
        int32_t rate[kLimit + 1];
        uint32_t count_step[kLimit + 1];  // one in the count's place, until the limit
        constexpr RateTable() : rate(), count_step() {
            for (int n = 0; n <= kLimit; ++n) {
                rate[n] = 65536 / (n + 2);
                count_step[n] = n < kLimit ? 1u << 16 : 0;
            }
        }
    };
    static const RateTable kRate;
    uint32_t state_ = 32768;
};

constexpr int kMixInputs = 4;  // three contexts and a bias

struct MixWeights {
    int32_t w[kMixInputs] = {18000, 18000, 18000, 0};
};

struct LogisticTables {
    int16_t squash[4095];  // index x + 2047
    int16_t stretch[4096];
    LogisticTables();
};
extern const LogisticTables kLogistic;

// ln(p / (1 - p)) in 1/256 for p in 1/4096, and its inverse.
inline int stretch(int p12) { return kLogistic.stretch[p12]; }
inline int squash(int x) {
    if (x > 2047) x = 2047;
    if (x < -2047) x = -2047;
    return kLogistic.squash[x + 2047];
}

// Secondary estimation: corrects a mixed probability by what it turned out
// to mean before under a further context (interpolated over 33 points).
class Refiner {
public:
    // Where an estimate fell between the points, and what they held: the
    // update after coding starts from these rather than reading them again.
    // (Kept by the caller: the tables are many, and smaller ones cache better.)
    struct Point {
        uint16_t* low = nullptr;
        int weight = 0, low_value = 0, high_value = 0;
    };

    Refiner() { std::copy(kStart.t, kStart.t + 33, t_); }
    // `x`: the estimate in the logistic domain, within +-2047.
    int refine(int x, Point& at) {
        int s = x + 2048;
        at.low = t_ + (s >> 7);
        at.weight = s & 127;
        at.low_value = at.low[0];
        at.high_value = at.low[1];
        // (low * (128 - w) + high * w, with one multiplication)
        return ((at.low_value << 7) + (at.high_value - at.low_value) * at.weight) >> 11;
    }
    // Both interpolation points learn, each by its share in the estimate.
    static void update(int bit, const Point& at) {
        int target = bit ? 65535 : 0;
        at.low[0] = uint16_t(at.low_value + (((target - at.low_value) * (128 - at.weight)) >> 13));
        at.low[1] = uint16_t(at.high_value + (((target - at.high_value) * at.weight) >> 13));
    }

private:
    struct Start {
        uint16_t t[33];
        Start();
    };
    static const Start kStart;  // the identity mapping

    uint16_t t_[33];
};

// Mixes the three counters' predictions, codes the bit, trains everything.
// (Scalars rather than a loop over inputs: the compiler keeps them in
// registers, and the bias input needs no multiplication.)
[[gnu::always_inline]] inline int mix_code(ModelBits& bits, Counter& a, Counter& b, Counter& c, MixWeights& weights,
                                           HiddenBit answer, Refiner* refiner = nullptr,
                                           bool refine_from_estimate = false) {
    static_assert(kMixInputs == 4);
    const int sa = stretch(a.p12()), sb = stretch(b.p12()), sc = stretch(c.p12());
    int32_t* w = weights.w;
    int64_t dot = int64_t(w[0]) * sa + int64_t(w[1]) * sb + int64_t(w[2]) * sc + int64_t(w[3]) * 256;
    int x = int(std::clamp<int64_t>(dot >> 16, -2047, 2047));
    int mixed = kLogistic.squash[x + 2047];
    Refiner::Point at;
    // (Format 1 refined the estimate's own stretch, which rounds differently.)
    // (The squash table gives 1 .. 4095, a refiner 0 .. 4095: only a refined
    // estimate needs a floor.)
    int p = mixed;
    if (refiner) p = std::max((mixed + 3 * refiner->refine(refine_from_estimate ? stretch(mixed) : x, at)) >> 2, 1);
    int bit = bits.code(uint32_t(4096 - p) << 4, answer);
    if (refiner) Refiner::update(bit, at);
    int err = ((bit << 12) - mixed) * 3;
    w[0] += (sa * err) >> 12;
    w[1] += (sb * err) >> 12;
    w[2] += (sc * err) >> 12;
    w[3] += (256 * err) >> 12;
    a.update(bit);
    b.update(bit);
    c.update(bit);
    return bit;
}

struct PairWeights {
    // (Each input starts with more weight than one of three, as the two must
    // carry the estimate alone.)
    int32_t w[3] = {27000, 27000, 0};  // two contexts and a bias
};

// Mixes two counters' predictions (no refinement), codes the bit, trains.
[[gnu::always_inline]] inline int mix_pair_code(ModelBits& bits, Counter& a, Counter& b, PairWeights& weights,
                                                HiddenBit answer) {
    const int sa = stretch(a.p12()), sb = stretch(b.p12());
    int32_t* w = weights.w;
    int64_t dot = int64_t(w[0]) * sa + int64_t(w[1]) * sb + int64_t(w[2]) * 256;
    int x = int(std::clamp<int64_t>(dot >> 16, -2047, 2047));
    int p = kLogistic.squash[x + 2047];  // 1 .. 4095
    int bit = bits.code(uint32_t(4096 - p) << 4, answer);
    int err = ((bit << 12) - p) * 3;
    w[0] += (sa * err) >> 12;
    w[1] += (sb * err) >> 12;
    w[2] += (256 * err) >> 12;
    a.update(bit);
    b.update(bit);
    return bit;
}

// A single counter's prediction, for decisions with one good context.
[[gnu::always_inline]] inline int direct_code(ModelBits& bits, Counter& a, HiddenBit answer) {
    int p = std::max(a.p12(), 1);
    int bit = bits.code(uint32_t(4096 - p) << 4, answer);
    a.update(bit);
    return bit;
}

}  // namespace tarnjpg

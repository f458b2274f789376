// Binary decisions predicted by several contexts at once: each context keeps
// an adaptive probability, and a small learned mixer weighs them in the
// logistic domain. Encoder and decoder run the same integer arithmetic.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hidden_value.h"
#include "model_bits.h"

namespace tarnjpg {

// Probability of a one bit in 1/65536; adapts fast while young, then settles.
// (The probability and the count of updates share one word, the probability
// on top: a step never carries out of it, so an update is one addition to
// the word, and reading the probability one shift.)
class Counter {
public:
    int p12() const { return int(state_ >> 20); }
    void update(int bit) {
        int target = bit ? 65535 : 0;
        uint32_t n = state_ & 0xFF;
        // (The step in the probability's place: (d >> 16) << 16 is d with
        // its low half cleared.)
        int step = ((target - int(state_ >> 16)) * kRate.rate[n]) & ~0xFFFF;
        state_ += uint32_t(step) + kRate.count_step[n];
    }

private:
    static constexpr int kLimit = 255;
    struct RateTable {
        int32_t rate[kLimit + 1];
        uint32_t count_step[kLimit + 1];  // one, until the limit
        constexpr RateTable() : rate(), count_step() {
            for (int n = 0; n <= kLimit; ++n) {
                rate[n] = 65536 / (n + 2);
                count_step[n] = n < kLimit ? 1 : 0;
            }
        }
    };
    static const RateTable kRate;
    uint32_t state_ = 32768u << 16;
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
        unsigned s = unsigned(x + 2048);  // (positive: the index needs no sign extension)
        at.low = t_ + (s >> 7);
        at.weight = int(s & 127);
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

// Each weight moves by its input times the error, in 1/4096.
[[gnu::always_inline]] inline void train_weights(MixWeights& weights, int sa, int sb, int sc, int err) {
#if defined(__SSE2__)
    // Inputs (within +-2047) and the error (within +-12285) fit 16 bits, so
    // one multiply-add of 16-bit lanes gives the four exact products: each
    // input's upper half meets a zero. (The compiler's own vectorising of
    // the four updates shuffles more.)
    __m128i inputs = _mm_set_epi32(256, sc, sb, sa);
    __m128i error = _mm_set1_epi32(err & 0xFFFF);
    __m128i step = _mm_srai_epi32(_mm_madd_epi16(inputs, error), 12);
    __m128i* w = reinterpret_cast<__m128i*>(weights.w);
    _mm_storeu_si128(w, _mm_add_epi32(_mm_loadu_si128(w), step));
#else
    int32_t* w = weights.w;
    w[0] += (sa * err) >> 12;
    w[1] += (sb * err) >> 12;
    w[2] += (sc * err) >> 12;
    w[3] += (256 * err) >> 12;
#endif
}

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
    const int64_t clamped = std::clamp<int64_t>(dot >> 16, -2047, 2047);
    const int x = int(clamped);
    int mixed = kLogistic.squash[clamped + 2047];  // (indexed in 64 bits: no widening on the way)
    Refiner::Point at;
    // (Format 1 refined the estimate's own stretch, which rounds differently.)
    // (The squash table gives 1 .. 4095, a refiner 0 .. 4095: only a refined
    // estimate needs a floor.)
    int p = mixed;
    if (refiner) p = std::max((mixed + 3 * refiner->refine(refine_from_estimate ? stretch(mixed) : x, at)) >> 2, 1);
    int bit = bits.code(uint32_t(4096 - p) << 4, answer);
    if (refiner) Refiner::update(bit, at);
    int err = ((bit << 12) - mixed) * 3;
    train_weights(weights, sa, sb, sc, err);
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

// The plain average of two counters' probabilities, with no weights to
// learn and no logistic tables to look up: for decisions whose two
// contexts matter alike, where a mixer's lookups and training would cost
// more time than they save bits.
[[gnu::always_inline]] inline int average_pair_code(ModelBits& bits, Counter& a, Counter& b, HiddenBit answer) {
    int p = std::max((a.p12() + b.p12()) >> 1, 1);  // 1 .. 4095
    int bit = bits.code(uint32_t(4096 - p) << 4, answer);
    a.update(bit);
    b.update(bit);
    return bit;
}

}  // namespace tarnjpg

// The contexts of the coefficient model: how neighbour measures are cut
// into buckets, and the counters, mixer weights and refiners of every family
// of decisions. Only the coefficient model includes this.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "context_mixing.h"
#include "edge_prediction.h"

namespace tarnjpg::coefficient_contexts {

constexpr int kClasses = 3;
constexpr int kNnzBuckets = 17;
constexpr int kRemainingBuckets = 10;
constexpr int kNeighbourBuckets = 11;
constexpr int kInsideBuckets = 3;
constexpr int kPositionBuckets = 8;
constexpr int kPredictionBuckets = 9;  // the last: no prediction
constexpr int kEdgeNnzBuckets = 5;
constexpr int kSignContexts = 5;
constexpr int kDcBuckets = 14;
constexpr int kEdgeCountBuckets = 4;
constexpr int kMaxLength = 16;
constexpr int kLengths = kMaxLength + 1;  // bit lengths 1 .. kMaxLength index directly
constexpr int kInteriorCount = 49;
constexpr int kEdgeCount = 14;
// Of the interior count: 0..3 whether it is below 2^k (k = 2..5), 2^k..2^(k+1)-2
// the k-bit tree below, 64..126 the six-bit tree above, and whether it is 0
// at 7, which no tree reaches: beside the first decisions, in their cache line.
constexpr int kCountNodes = 128;
constexpr int kCountZeroNode = 7;
constexpr int kLineLastNodes = 16;  // 1..7: the tree of a block with interior non-zeros; 8..15: of one without
constexpr int kLineLasts = 9;       // 0 (empty) .. 7, and 8: not known
constexpr int kQuietNeighbours = 3;  // the largest neighbour bucket of a quiet interior position
constexpr int kDcZeroCounts = 5;    // format 4's DC zero flag: interior counts 0 .. 3, and 4 or more

inline int component_class(int c) { return c < kClasses ? c : kClasses - 1; }

inline int nnz_bucket(int n) {
    static const uint8_t table[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  8,  9,  9,  10, 10, 10, 10,
                                      11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13, 13, 13,
                                      13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 15,
                                      15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15};
    return table[n];
}

// Buckets over small counts are looked up: a decision's contexts are
// computed for every coefficient, and a chain of comparisons costs more.
template <size_t N, class Rule>
constexpr std::array<uint8_t, N> tabulate(Rule rule) {
    std::array<uint8_t, N> table{};
    for (size_t i = 0; i < N; ++i) table[i] = uint8_t(rule(int(i)));
    return table;
}

inline constexpr auto kRemainingBucketOf = tabulate<kInteriorCount + 1>([](int r) {
    constexpr uint8_t first[20] = {0, 0, 1, 2, 3, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7};
    return r < 20 ? first[r] : r < 30 ? 8 : 9;
});

// `r`: the interior non-zeros still to come, 0 .. kInteriorCount.
inline int remaining_bucket(int r) { return kRemainingBucketOf[size_t(r)]; }

// How many of the limits {0, 2, 4, 6, 9, 13, 18, 26, 40, 64} lie below s
// (all of them from 65 on).
struct NeighbourBuckets {
    uint8_t of[66];
    constexpr NeighbourBuckets() : of() {
        constexpr int limits[kNeighbourBuckets - 1] = {0, 2, 4, 6, 9, 13, 18, 26, 40, 64};
        for (int s = 0; s <= 65; ++s) {
            int b = 0;
            while (b < kNeighbourBuckets - 1 && s > limits[b]) ++b;
            of[s] = uint8_t(b);
        }
    }
};
inline constexpr NeighbourBuckets kNeighbourBucketOf;

// `s` >= 0.
inline int neighbour_bucket(int s) { return kNeighbourBucketOf.of[std::min(s, 65)]; }

// `s` >= 0: none, up to two, more.
inline int inside_bucket(int s) { return (s > 0) + (s > 2); }

inline int small_magnitude(int v) { return std::min(std::abs(v), 3); }

inline int prediction_bucket(int p) {
    static const uint8_t table[13] = {0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 6, 6, 7};  // the last: 12 and beyond
    return table[std::min(std::abs(p), 12)];
}

inline constexpr auto kEdgeNnzBucketOf = tabulate<kInteriorCount + 1>(
    [](int n) { return n == 0 ? 0 : n <= 2 ? 1 : n <= 5 ? 2 : n <= 9 ? 3 : 4; });

// `n`: the block's interior non-zeros, 0 .. kInteriorCount.
inline int edge_nnz_bucket(int n) { return kEdgeNnzBucketOf[size_t(n)]; }

inline int edge_count_bucket(int n) { return n == 0 ? 0 : n <= 2 ? 1 : n <= 5 ? 2 : 3; }

inline int sign_context(int prediction, bool have) {
    if (!have || prediction == 0) return 0;
    return (prediction > 0 ? 1 : 3) + (std::abs(prediction) > 2);
}

// Format 3 on: the prediction's sign and size against the magnitude already
// decided (a prediction as large as the coefficient rarely has it backwards).
constexpr int kSizedSignContexts = 31;
inline int sized_sign_context(int prediction, bool have, int magnitude) {
    // (By table and arithmetic: the sizes vary from coefficient to
    // coefficient, and branches on them would mispredict.)
    static const uint8_t size_of[10] = {0, 0, 1, 2, 2, 3, 3, 3, 3, 4};
    int p = std::min(std::abs(prediction), 9);
    int known = have && prediction != 0;
    return known * (1 + (prediction < 0) * 15 + size_of[p] * 3 + std::min(magnitude, 3) - 1);
}

inline int sign_of(int v) { return (v > 0) + 2 * (v < 0); }  // none, plus, minus

inline int bit_length(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

// The disagreement's bit length, up to a limit. `disagreement` >= 0.
inline int dc_bucket(int disagreement) { return std::min(bit_length(uint32_t(disagreement)), kDcBuckets - 3); }

// Format 4 on, magnitudes: a length step beyond the first is told by how
// far the length has come against the length expected of it, by the
// neighbours around (around_length), the inside neighbours or the edge
// prediction: a reach, from well below to beyond.
constexpr int kLongerSteps = 6;  // lengths 2 .. 6, then 7 on
inline int longer_step(int length) { return std::min(length, 7) - 2; }
constexpr int kAroundReaches = 6;
inline int around_reach(int around_length, int length) { return std::clamp(around_length - length, -3, 2) + 3; }
constexpr int kInsideReaches = 4;
inline int inside_reach(int inside_length, int length) { return std::clamp(inside_length - length, -2, 1) + 2; }
constexpr int kPredictedReaches = 8;  // the last: no prediction
inline int predicted_reach(int predicted_length, int length, bool have) {
    return have ? std::clamp(predicted_length - length, -3, 3) + 3 : kPredictedReaches - 1;
}
// The length a magnitude is expected to have by the neighbours around:
// their sum is six times their weighted mean magnitude, some two bits more.
inline int around_length(int sum) { return bit_length(uint32_t(sum)) - 2; }

// Four buckets each: of a magnitude (small_magnitude), of the interior
// non-zeros still to come (the busier, the larger the magnitudes), of the
// block's interior count, for the DC.
constexpr int kSmallBuckets = 4;
inline constexpr auto kBusyBucketOf =
    tabulate<kRemainingBuckets>([](int b) { return b < 2 ? 0 : b < 4 ? 1 : b < 7 ? 2 : 3; });
inline int busy_bucket(int remaining_bucket) { return kBusyBucketOf[size_t(remaining_bucket)]; }
inline constexpr auto kDcCountBucketOf =
    tabulate<kInteriorCount + 1>([](int n) { return n == 0 ? 0 : n <= 2 ? 1 : n <= 9 ? 2 : 3; });
inline int dc_count_bucket(int nnz) { return kDcCountBucketOf[size_t(nnz)]; }

// What an expected magnitude says of a mantissa bit `b`, once the bits
// above it (`prefix`, the leading one included) are known: 0 where it lies
// below the range they leave, 3 above it, else 1 + its own bit b.
constexpr int kToldBits = 4;
inline int told_bit(int expected, int prefix, int b) {
    int low = prefix << (b + 1), high = low + (2 << b);
    return expected < low ? 0 : expected >= high ? 3 : 1 + ((expected >> b) & 1);
}

// The first row's and column's positions in four groups each, by distance
// from the DC: 1, 2, 3-4, 5-7.
constexpr int kEdgeGroups = 8;
inline constexpr auto kEdgeGroupOf = tabulate<kEdgeCount>([](int e) {
    constexpr int group[7] = {0, 1, 2, 2, 3, 3, 3};
    return (e >= 7) * 4 + group[e % 7];
});

// What the interior loop needs of one position, looked up at once: where
// its neighbours inside the interior are (with a mask that drops the one
// beyond the interior's first row or column, without a branch), and its
// position bucket.
struct InteriorStep {
    uint8_t k;
    uint8_t above, left;  // zig-zag indices
    uint8_t position_bucket;
    int32_t above_mask, left_mask;  // all ones where the neighbour counts, else zero
};

// Interior coefficients (row and column >= 1) in zig-zag order, the first
// row's and first column's AC coefficients, and for every zig-zag index its
// natural row and column.
struct CoefficientOrder {
    uint8_t interior[kInteriorCount] = {};
    InteriorStep interior_step[kInteriorCount] = {};
    uint8_t line[2][7] = {};  // row, column
    uint8_t row[64] = {}, column[64] = {};
    uint8_t zigzag_of[8][8] = {};
    constexpr CoefficientOrder() {
        int n = 0;
        for (int k = 0; k < 64; ++k) {
            int natural = kZigzagToNatural[k];
            row[k] = uint8_t(natural >> 3);
            column[k] = uint8_t(natural & 7);
            zigzag_of[row[k]][column[k]] = uint8_t(k);
            if (row[k] && column[k]) interior[n++] = uint8_t(k);
        }
        for (int j = 1; j < 8; ++j) {
            line[0][j - 1] = zigzag_of[0][j];
            line[1][j - 1] = zigzag_of[j][0];
        }
        for (int i = 0; i < kInteriorCount; ++i) {
            int k = interior[i], u = row[k], v = column[k];
            interior_step[i] = {uint8_t(k), zigzag_of[u - 1][v], zigzag_of[u][v - 1],
                                uint8_t(std::min(u + v - 2, kPositionBuckets - 1)), u > 1 ? -1 : 0, v > 1 ? -1 : 0};
        }
    }
};
// (Computed by the compiler: tables built at start-up from one another
// depend on the order of their initialisation, which not every compiler
// keeps across headers.)
inline constexpr CoefficientOrder kOrder;

// A magnitude >= 1 is coded as its bit length in unary, then the bits below
// the leading one; each family of decisions has three context views.
struct LengthContexts {
    Counter* length[3];            // [kMaxLength] each
    MixWeights* length_weights;    // [kMaxLength]
    Refiner* length_refiners;      // [kMaxLength], or none
};
struct MantissaContexts {
    Counter* mantissa[3];          // [kLengths][kMaxLength] each
    MixWeights* mantissa_weights;  // [kLengths]
};

// Contexts that only packed data of format 1 codes with: it mixed the signs
// and refined each interior zero flag by the block's count. Kept so that data
// packed by earlier builds still unpacks; held apart from the models so that the
// current format neither copies nor caches them.
struct FormatOneContexts {
    Refiner zero_refiner[kClasses][kInteriorCount][kNnzBuckets];
    Counter sign[kClasses][64];
    Counter sign_b[kClasses][64][3][3];
    Counter sign_c[kClasses][kPositionBuckets][3][3];
    MixWeights sign_weights[kClasses][kPositionBuckets];
    Counter edge_sign_a[kClasses][kEdgeCount][kSignContexts];
    Counter edge_sign_b[kClasses][kEdgeCount][3];
    Counter edge_sign_c[kClasses][kEdgeCount][kSignContexts][3];
    MixWeights edge_sign_weights[kClasses][kEdgeCount];
};

// The counters every format from 3 on codes with (and some that formats 1
// and 2 share).
// (The zero flags' and the interior signs' tables take the position
// innermost: a block's successive positions mostly share their other
// contexts, so that their counters lie side by side, in the same or the next
// cache line.)
struct SharedContexts {
    Counter zero_a[kClasses][kRemainingBuckets][kNeighbourBuckets][kInteriorCount];
    Counter zero_c[kClasses][4][4][kInteriorCount];  // above, left (luma for chroma)
    PairWeights zero_pair_weights[kClasses][kRemainingBuckets][kInteriorCount];  // format 3 on
    Counter mantissa_b[kClasses][kNeighbourBuckets][kLengths][kMaxLength];
    // By the signs above and left (luma), or by the sign of their sum and the
    // co-located luma and first chroma signs (chroma).
    Counter interior_sign[kClasses][27][64];

    Counter edge_zero_a[kClasses][kPredictionBuckets][kEdgeNnzBuckets][kEdgeCount];
    Counter edge_zero_b[kClasses][kNeighbourBuckets][kEdgeNnzBuckets][kEdgeCount];
    // By the neighbours' sign (and for chroma the co-located signs), then
    // by the prediction against the magnitude.
    Counter edge_sign_by_size[kClasses][kEdgeCount][27][kSizedSignContexts];

    Counter line_a[kClasses][2][kPredictionBuckets];
    Counter line_b[kClasses][2][3][2];
    MixWeights line_weights[kClasses][2];
    Refiner line_refiner[kClasses][2][kPredictionBuckets];
    Counter line_c3[kClasses][2][kNeighbourBuckets][kDcBuckets];  // format 3 on: also by the DC disagreement
    // Where a line's last non-zero lies (format 3 on).
    Counter line_last_a[kClasses][2][kLineLastNodes][kLineLasts][kLineLasts];  // above's, left's on this line
    Counter line_last_b[kClasses][2][kLineLastNodes][kNnzBuckets][kLineLasts];  // by the row's, for the column
    Counter line_last_c[kClasses][2][kLineLastNodes][kPredictionBuckets][kLineLasts];  // predicted, luma's
    MixWeights line_last_weights[kClasses][2][kLineLastNodes];

    Counter dc_sign[kClasses][kDcBuckets];
};

// The model of formats 1 to 3, which mix most decisions' counters.
struct MixingModel : SharedContexts {
    Counter nnz[3][kClasses][kNnzBuckets][64];
    MixWeights nnz_weights[kClasses][64];
    // The interior count from format 3 on (see code_count).
    Counter count_a[kClasses][kNnzBuckets][kCountNodes];  // by the average
    Counter count_b[kClasses][kNnzBuckets][kCountNodes];  // above
    Counter count_c[kClasses][kNnzBuckets][kCountNodes];  // left, or luma
    MixWeights count_weights[kClasses][kCountNodes];
    // Whether a block has any AC non-zero (format 3 on); neighbours are
    // empty, not, or missing.
    Counter any_ac_a[kClasses][3][3][3];  // above, left, luma
    Counter any_ac_b[kClasses][kNeighbourBuckets][kDcBuckets];  // how busy they are, DC disagreement
    Counter any_ac_c[kClasses][kPredictionBuckets][kPredictionBuckets];  // largest predicted in row, column
    MixWeights any_ac_weights[kClasses];

    Counter zero_b[kClasses][kInteriorCount][kRemainingBuckets][kInsideBuckets];
    MixWeights zero_weights[kClasses][kInteriorCount][kRemainingBuckets];
    Counter length_a[kClasses][kInteriorCount][kNeighbourBuckets][kMaxLength];
    Counter length_b[kClasses][kPositionBuckets][kInsideBuckets][kMaxLength];
    Counter length_c[kClasses][kRemainingBuckets][kMaxLength];
    MixWeights length_weights[kClasses][kMaxLength];
    Refiner length_refiners[kClasses][kPositionBuckets][kNnzBuckets][kMaxLength];
    Counter mantissa_a[kClasses][kLengths][kMaxLength];
    Counter mantissa_c[kClasses][kPositionBuckets][kLengths][kMaxLength];
    MixWeights mantissa_weights[kClasses][kLengths];
    Counter sign[kClasses][64][3][3];  // by the signs above and left

    Counter edge_zero_c[kClasses][kEdgeCount][kPredictionBuckets][kNeighbourBuckets];
    MixWeights edge_zero_weights[kClasses][kEdgeCount];
    Refiner edge_zero_refiner[kClasses][kEdgeCount][kNnzBuckets];
    PairWeights edge_zero_pair_weights[kClasses][kEdgeCount];  // format 3
    Counter edge_length_a[kClasses][kEdgeCount][kPredictionBuckets][kMaxLength];
    Counter edge_length_b[kClasses][kEdgeCount][kNeighbourBuckets][kMaxLength];
    Counter edge_length_c[kClasses][kEdgeCount][kEdgeNnzBuckets][kMaxLength];  // or by the luma magnitude (< 4)
    MixWeights edge_length_weights[kClasses][kMaxLength];
    Refiner edge_length_refiners[kClasses][kEdgeCount][kNnzBuckets][kMaxLength];
    Counter edge_mantissa_a[kClasses][kLengths][kMaxLength];
    Counter edge_mantissa_b[kClasses][kPredictionBuckets][kLengths][kMaxLength];
    Counter edge_mantissa_c[kClasses][kEdgeCount][kLengths][kMaxLength];
    MixWeights edge_mantissa_weights[kClasses][kLengths];
    Counter edge_sign[kClasses][kEdgeCount][kSignContexts][3];  // by prediction, neighbours' sign

    Counter line_c[kClasses][2][kNeighbourBuckets];

    Counter dc_zero_a[kClasses][kDcBuckets];
    Counter dc_zero_b[kClasses][kNnzBuckets];
    Counter dc_zero_c[kClasses][kDcBuckets][kEdgeCountBuckets];
    MixWeights dc_zero_weights[kClasses];
    Refiner dc_zero_refiner[kClasses][kDcBuckets];
    Refiner dc_length_refiners[kClasses][kDcBuckets][kMaxLength];
    Counter dc_length_a[kClasses][kDcBuckets][kMaxLength];
    Counter dc_length_b[kClasses][kNnzBuckets][kMaxLength];
    Counter dc_length_c[kClasses][kEdgeCountBuckets][kMaxLength];
    MixWeights dc_length_weights[kClasses][kMaxLength];
    Counter dc_mantissa[kClasses][kLengths][kMaxLength];
    Counter dc_mantissa_b[kClasses][kDcBuckets][kLengths][kMaxLength];
    Counter dc_mantissa_c[kClasses][kNnzBuckets][kLengths][kMaxLength];
    MixWeights dc_mantissa_weights[kClasses][kLengths];
};

// Format 4's model: most decisions on a single counter under a joint
// context. Apart from the mixing model, so that a band copies, and the
// caches hold, only the tables format 4 reads.
struct FormatFourModel : SharedContexts {
    // The block-level and interior zero decisions: whether a block has any
    // AC non-zero (its neighbours' states, how busy they are, the DC
    // disagreement); the interior count (by the average and, for luma, the
    // active positions, for chroma the luma count); an interior zero flag
    // where little lies around (the neighbours' sum up to kQuietNeighbours,
    // the co-located magnitudes' sum up to one), where mixing gains little.
    Counter any_ac_joint[kClasses][3][3][3][kNeighbourBuckets][kDcBuckets];
    Counter count_joint[kClasses][kNnzBuckets][kNnzBuckets][kCountNodes];
    Counter zero_quiet[kClasses][kRemainingBuckets][kQuietNeighbours + 1][2][kInteriorCount];

    // First rows and columns and the DC zero flag (see code_line_end_tree
    // and code_dc_zero). A line's end: by its tree node, whether the block
    // before reached the node's position (or is missing), the luma end or
    // interior extent against that position (or missing), the interior
    // count, and whether a prediction from there on is non-zero.
    Counter line_end_tree[kClasses][2][8][3][6][kEdgeNnzBuckets][2];
    Counter dc_zero_joint[kClasses][kDcBuckets][kDcZeroCounts][kEdgeCountBuckets];  // disagreement, counts

    // Magnitudes, a single counter a decision (the interior's mantissas keep
    // format 3's counters). The first length step, whether the magnitude
    // exceeds one, under the contexts format 3 mixed, folded into one; the
    // later ones by reach (see longer_step). `cross`: chroma's co-located
    // magnitude, or for luma its busy bucket (interior) or its interior
    // count's (edges).
    Counter interior_first_length[kClasses][kPositionBuckets][kNeighbourBuckets][kInsideBuckets][kSmallBuckets]
                                 [kSmallBuckets];  // ..., cross, busy
    Counter interior_longer[kClasses][kPositionBuckets][kLongerSteps][kAroundReaches][kInsideReaches][kSmallBuckets];
    Counter edge_first_length[kClasses][kEdgeCount][kPredictionBuckets][kNeighbourBuckets][kSmallBuckets];
    Counter edge_longer[kClasses][kEdgeGroups][kLongerSteps][kPredictedReaches][kAroundReaches][kSmallBuckets];
    // The edges' and the DC's mantissa bits, by what the edge prediction and
    // half the disagreement of the DC predictions tell of them (told_bit).
    Counter edge_mantissa_told[kClasses][kPredictionBuckets][kLengths][kMaxLength][kToldBits];
    Counter dc_mantissa_told[kClasses][kDcBuckets][kLengths][kMaxLength][kToldBits];
    Counter dc_length_by_count[kClasses][kDcBuckets][kEdgeCountBuckets][kSmallBuckets][kMaxLength];
};

template <int kFormat>
using ModelOf = std::conditional_t<(kFormat >= 4), FormatFourModel, MixingModel>;

}  // namespace tarnjpg::coefficient_contexts

// The edge predictions decide contexts, so any shortcut in computing them
// must give exactly what the plain arithmetic gives, for every table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>

#include "edge_prediction.h"
#include "line_divisor.h"

namespace {

using tarnjpg::BlockEdges;
using tarnjpg::EdgePredictor;
using tarnjpg::LineDivisor;

constexpr int64_t kDcWeight = 2896;

// target / divisor, rounded half away from zero, within +-2047.
int plain_rounded_quotient(int64_t target, int64_t divisor) {
    int64_t magnitude = (std::llabs(target) + divisor / 2) / divisor;
    if (magnitude > 2047) magnitude = 2047;
    return int(target >= 0 ? magnitude : -magnitude);
}

// Every quantiser a table may hold, at the dividends where rounding or
// saturation turns, where a multiplier that is slightly off shows first.
TEST(LineDivisor, RoundsLikePlainDivisionForEveryQuantiser) {
    for (int64_t q = 1; q <= 65535; ++q) {
        int64_t d = kDcWeight * q;
        LineDivisor divisor;
        divisor.set(d);
        for (int64_t multiple : {0, 1, 2, 11, 12, 1000, 2045, 2046, 2047, 2048, 100000})
            for (int64_t offset : {-d / 2 - 1, -d / 2, int64_t(-1), int64_t(0), int64_t(1), d / 2 - 1})
                for (int64_t sign : {1, -1}) {
                    int64_t target = sign * (multiple * d + offset);
                    ASSERT_EQ(divisor.rounded_quotient(target), plain_rounded_quotient(target, d))
                        << "quantiser " << q << " target " << target;
                }
    }
}

TEST(LineDivisor, SaturatesAtTheLargestTargets) {
    LineDivisor divisor;
    divisor.set(kDcWeight);
    EXPECT_EQ(divisor.rounded_quotient(int64_t(1) << 50), 2047);
    EXPECT_EQ(divisor.rounded_quotient(-(int64_t(1) << 50)), -2047);
}

// A zig-zag table's quantiser at natural position `n`, zero read as one.
int64_t natural_quant(const uint16_t* quant, int n) {
    for (int k = 0; k < 64; ++k)
        if (tarnjpg::kZigzagToNatural[k] == n) return quant[k] ? quant[k] : 1;
    return 0;
}

// Lines of the block's first pixel row and column, and of its last ones, by
// the inverse DCT across each edge, straight from the definition.
struct PlainLines {
    int64_t first_row[8] = {}, first_column[8] = {}, bottom[8] = {}, right[8] = {};
};

PlainLines plain_lines(const int16_t* block, const uint16_t* quant) {
    static const int32_t basis_first[8] = {2896, 4017, 3784, 3406, 2896, 2276, 1567, 799};
    PlainLines lines;
    for (int k = 0; k < 64; ++k) {
        int n = tarnjpg::kZigzagToNatural[k], u = n >> 3, v = n & 7;
        int64_t f = int64_t(block[k]) * (quant[k] ? quant[k] : 1);
        int64_t row_weight = basis_first[u], column_weight = basis_first[v];
        if (u) lines.first_row[v] += row_weight * f;
        if (v) lines.first_column[u] += column_weight * f;
        lines.bottom[v] += (u % 2 ? -row_weight : row_weight) * f;
        lines.right[u] += (v % 2 ? -column_weight : column_weight) * f;
    }
    return lines;
}

// Blocks from empty to full with extreme coefficients and tables, with
// table switches in between.
TEST(EdgePredictor, MatchesThePlainInverseTransform) {
    std::mt19937 random(11);
    uint16_t tables[2][64];
    EdgePredictor predictor;
    for (int trial = 0; trial < 2000; ++trial) {
        uint16_t* quant = tables[trial % 2];
        if (trial < 2 || trial % 97 == 0)
            for (int k = 0; k < 64; ++k) quant[k] = uint16_t(trial % 3 == 0 ? random() % 65536 : 1 + random() % 99);
        int16_t block[64] = {};
        int density = trial % 65;
        for (int k = 0; k < 64; ++k)
            if (int(random() % 64) < density)
                block[k] = int16_t(trial % 5 == 0 ? int(random() % 65536) - 32768 : int(random() % 61) - 30);
        BlockEdges above, left;
        for (int i = 0; i < 8; ++i) {
            above.bottom[i] = int64_t(random() % (1u << 30)) * 8192 - (int64_t(1) << 42);
            left.right[i] = int64_t(random() % (1u << 30)) - (1 << 29);
        }
        BlockEdges edges;
        predictor.begin_block(quant, edges);
        for (int k = 1; k < 64; ++k)
            if (block[k]) predictor.add(k, block[k]);
        PlainLines lines = plain_lines(block, quant);
        int64_t dc_divisor = kDcWeight * natural_quant(quant, 0);
        ASSERT_EQ(predictor.predict_dc_from_above(above), plain_rounded_quotient(above.bottom[0] - lines.first_row[0], dc_divisor));
        ASSERT_EQ(predictor.predict_dc_from_left(left), plain_rounded_quotient(left.right[0] - lines.first_column[0], dc_divisor));
        for (int j = 1; j < 8; ++j) {
            int64_t row_divisor = kDcWeight * natural_quant(quant, j), column_divisor = kDcWeight * natural_quant(quant, j * 8);
            ASSERT_EQ(predictor.predict_row(above, j), plain_rounded_quotient(above.bottom[j] - lines.first_row[j], row_divisor))
                << "trial " << trial << " row " << j;
            ASSERT_EQ(predictor.predict_column(left, j),
                      plain_rounded_quotient(left.right[j] - lines.first_column[j], column_divisor))
                << "trial " << trial << " column " << j;
        }
        predictor.add(0, block[0]);
        uint64_t nonzero = 0;
        for (int k = 0; k < 64; ++k)
            if (block[k]) nonzero |= uint64_t(1) << k;
        ASSERT_EQ(predictor.nonzero(), nonzero) << "trial " << trial;
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(edges.bottom[i], lines.bottom[i]) << "trial " << trial;
            ASSERT_EQ(edges.right[i], lines.right[i]) << "trial " << trial;
        }
    }
}

}  // namespace

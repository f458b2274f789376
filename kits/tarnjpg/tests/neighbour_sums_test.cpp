// The neighbour sums decide contexts: wherever a bucket can tell values
// apart they must be what the plain weighted sum gives, whichever
// neighbours a block has, for any coefficients a file may hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>

#include "neighbour_sums.h"

namespace {

using tarnjpg::NeighbourSums;

int plain_sum(const int16_t* above, const int16_t* left, const int16_t* above_left, const int16_t* above_right,
              int k) {
    auto m = [k](const int16_t* b) { return std::abs(int(b[k])); };
    if (above && left && above_right) return 2 * (m(above) + m(left)) + m(above_left) + m(above_right);
    if (above && left) return (2 * (m(above) + m(left)) + m(above_left)) * 6 / 5;
    if (above || left) return 6 * m(above ? above : left);
    return 0;
}

struct Shape {
    const char* name;
    bool above, left, above_right;
};

class NeighbourSumsByShape : public ::testing::TestWithParam<Shape> {};

TEST_P(NeighbourSumsByShape, AgreeWithThePlainSumWhereverExact) {
    const Shape& shape = GetParam();
    std::mt19937 random(5);
    int16_t blocks[4][64];
    for (int trial = 0; trial < 3000; ++trial) {
        // Small magnitudes, the extremes and the values where 16 bits overflow.
        int range = trial % 3 == 0 ? 65536 : trial % 3 == 1 ? 12000 : 40;
        for (auto& block : blocks)
            for (int16_t& c : block)
                c = int16_t(trial % 7 == 0 ? (random() % 2 ? -32768 : 32767) : int(random() % unsigned(range)) - range / 2);
        const int16_t* above = shape.above ? blocks[0] : nullptr;
        const int16_t* left = shape.left ? blocks[1] : nullptr;
        const int16_t* above_left = shape.above && shape.left ? blocks[2] : nullptr;
        const int16_t* above_right = shape.above && shape.above_right ? blocks[3] : nullptr;
        NeighbourSums sums;
        sums.start(above, left, above_left, above_right);
        sums.measure_below(NeighbourSums::kLinesEnd);
        sums.measure_below(64);
        for (int k = 0; k < 64; ++k) {
            int plain = plain_sum(above, left, above_left, above_right, k);
            if (plain < NeighbourSums::kExactBelow)
                ASSERT_EQ(sums[k], plain) << "trial " << trial << " position " << k;
            else
                ASSERT_GE(sums[k], NeighbourSums::kExactBelow) << "trial " << trial << " position " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, NeighbourSumsByShape,
                         ::testing::Values(Shape{"all", true, true, true}, Shape{"no_above_right", true, true, false},
                                           Shape{"above_only", true, false, true}, Shape{"left_only", false, true, false},
                                           Shape{"none", false, false, false}),
                         [](const ::testing::TestParamInfo<Shape>& param) { return std::string(param.param.name); });

}  // namespace

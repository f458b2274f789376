// Non-zero masks and their counts stand for loops over the coefficients in
// the model's contexts: they must agree with those loops on any block.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "nonzero_positions.h"

namespace {

TEST(NonzeroPositions, MaskAndCountAgreeWithPlainLoops) {
    std::mt19937_64 random(3);
    for (int trial = 0; trial < 5000; ++trial) {
        int16_t block[64];
        for (int16_t& c : block) {
            unsigned pick = unsigned(random() % 8);
            c = int16_t(pick < 5 ? 0 : pick == 5 ? -32768 : int(random() % 65536) - 32768);
        }
        uint64_t mask = tarnjpg::nonzero_positions(block), plain = 0;
        for (int k = 0; k < 64; ++k)
            if (block[k]) plain |= uint64_t(1) << k;
        ASSERT_EQ(mask, plain) << "trial " << trial;
        uint64_t word = trial % 2 ? random() : random() & random() & random();
        int bits = 0;
        for (int b = 0; b < 64; ++b) bits += int((word >> b) & 1);
        ASSERT_EQ(tarnjpg::count_bits(word), bits) << std::hex << word;
    }
    EXPECT_EQ(tarnjpg::count_bits(~uint64_t(0)), 64);
    EXPECT_EQ(tarnjpg::count_bits(0), 0);
}

}  // namespace

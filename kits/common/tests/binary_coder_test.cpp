#include "../binary_coder.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct CoderCase {
    const char* name;
    double one_probability;
    size_t count;
};

class BinaryCoderRoundTrip : public ::testing::TestWithParam<CoderCase> {};

TEST_P(BinaryCoderRoundTrip, ModelledAndDirectBitsComeBack) {
    const CoderCase& c = GetParam();
    std::mt19937 rng(1234);
    std::bernoulli_distribution dist(c.one_probability);
    std::vector<int> bits(c.count);
    std::vector<uint32_t> raw(c.count);
    for (size_t i = 0; i < c.count; ++i) {
        bits[i] = dist(rng);
        raw[i] = rng() & 0x1FFF;
    }
    std::vector<uint8_t> packed;
    {
        kitcoder::Encoder enc(packed);
        kitcoder::AdaptiveBit ctx[4];
        for (size_t i = 0; i < c.count; ++i) {
            enc.encode(ctx[i & 3], bits[i]);
            if (i % 7 == 0) enc.encode_direct(raw[i], 13);
        }
        enc.finish();
    }
    kitcoder::Decoder dec(packed.data(), packed.size());
    kitcoder::AdaptiveBit ctx[4];
    for (size_t i = 0; i < c.count; ++i) {
        ASSERT_EQ(dec.decode(ctx[i & 3]), bits[i]) << "bit " << i;
        if (i % 7 == 0) {
            ASSERT_EQ(dec.decode_direct(13), raw[i]) << "raw " << i;
        }
    }
    EXPECT_FALSE(dec.overrun());
}

INSTANTIATE_TEST_SUITE_P(Skews, BinaryCoderRoundTrip,
                         ::testing::Values(CoderCase{"empty", 0.5, 0}, CoderCase{"even", 0.5, 20000},
                                           CoderCase{"all_zero", 0.0, 50000},
                                           CoderCase{"all_one", 1.0, 50000},
                                           CoderCase{"skewed", 0.02, 50000}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// A check that decodes many decisions at once uses the branch-free decoding;
// it must read the stream exactly as a model's decoding does, at the
// extreme probabilities too.
TEST(BinaryCoder, BranchFreeDecodingReadsWhatWasCoded) {
    std::mt19937 rng(99);
    std::vector<uint32_t> p0(30000);
    std::vector<int> bits(p0.size());
    for (size_t i = 0; i < p0.size(); ++i) {
        uint32_t pick = rng() % 8;
        p0[i] = pick == 0 ? 32 : pick == 1 ? 65504 : 32 + rng() % (65504 - 32 + 1);
        bits[i] = int(rng() % 65536 >= p0[i]) ^ int(rng() % 32 == 0);
    }
    std::vector<uint8_t> packed;
    kitcoder::Encoder enc(packed);
    for (size_t i = 0; i < p0.size(); ++i) enc.encode_with(p0[i], bits[i]);
    enc.finish();
    kitcoder::Decoder branching(packed.data(), packed.size());
    kitcoder::Decoder branch_free(packed.data(), packed.size());
    for (size_t i = 0; i < p0.size(); ++i) {
        ASSERT_EQ(branching.decode_with(p0[i]), bits[i]) << i;
        ASSERT_EQ(branch_free.decode_with_branch_free(p0[i]), bits[i]) << i;
    }
    EXPECT_EQ(branching.position(), branch_free.position());
    EXPECT_FALSE(branch_free.overrun());
}

TEST(BinaryCoder, SkewedBitsCostLittle) {
    std::vector<uint8_t> packed;
    kitcoder::Encoder enc(packed);
    kitcoder::AdaptiveBit ctx;
    for (int i = 0; i < 80000; ++i) enc.encode(ctx, 0);
    enc.finish();
    EXPECT_LT(packed.size(), 200u);
}

TEST(BinaryCoder, TruncatedInputIsDetected) {
    std::vector<uint8_t> packed = {1, 2, 3};
    kitcoder::Decoder dec(packed.data(), packed.size());
    kitcoder::AdaptiveBit ctx;
    for (int i = 0; i < 1000; ++i) dec.decode_direct(8);
    EXPECT_TRUE(dec.overrun());
}

}  // namespace

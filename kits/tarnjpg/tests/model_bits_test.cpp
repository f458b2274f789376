#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "jpeg_error.h"
#include "model_bits.h"

namespace {

using tarnjpg::HiddenBit;
using tarnjpg::ModelBits;

struct Decision {
    uint32_t p0;
    int bit;
};

// Skewed and even decisions, with the bit mostly as predicted.
std::vector<Decision> decisions(int count) {
    std::mt19937 random(7);
    std::vector<Decision> list;
    for (int i = 0; i < count; ++i) {
        uint32_t p0 = 16 + random() % (65536 - 32);
        list.push_back({p0, int(random() % 65536 >= p0) ^ int(random() % 16 == 0)});
    }
    return list;
}

// Codes the decisions as a pack does, letting the check run every `step`.
std::vector<uint8_t> pack(const std::vector<Decision>& list, int step) {
    std::vector<uint8_t> out;
    ModelBits bits(out);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(bits.code(list[i].p0, HiddenBit(list[i].bit)), list[i].bit);
        if (i % size_t(step) == 0) {
            EXPECT_FALSE(bits.overrun());
        }
    }
    bits.finish();
    return out;
}

// Near-certain decisions, thousands to a byte, around a surprise: the
// decisions waiting for their bytes outgrow any batch.
std::vector<Decision> near_certain(int count) {
    std::vector<Decision> list(size_t(count), Decision{65504, 0});
    list[size_t(count) / 2].bit = 1;
    return list;
}

TEST(ModelBits, UnpackingDecidesWhatPackingAnswered) {
    for (const std::vector<Decision>& list : {decisions(20000), near_certain(200000)}) {
        for (int step : {1, 97, 1 << 30}) {
            std::vector<uint8_t> out = pack(list, step);
            ModelBits bits(out.data(), out.size());
            for (const Decision& d : list) ASSERT_EQ(bits.code(d.p0, HiddenBit(false)), d.bit);
            EXPECT_FALSE(bits.overrun());
        }
    }
}

// The in-step check reads the band as written: a byte changed as soon as it
// is out (as a faulty coder might write it) fails the pack.
TEST(ModelBits, PackingFailsWhereTheWrittenBandDecodesOtherwise) {
    std::vector<Decision> list = decisions(20000);
    for (size_t damaged_at : {size_t(0), size_t(5), size_t(300)}) {
        std::vector<uint8_t> out;
        ModelBits bits(out);
        bool damaged = false;
        auto run = [&] {
            for (const Decision& d : list) {
                bits.code(d.p0, HiddenBit(d.bit));
                if (!damaged && out.size() > damaged_at) {
                    out[damaged_at] ^= 0x10;
                    damaged = true;
                }
                bits.overrun();
            }
            bits.finish();
        };
        EXPECT_THROW(run(), tarnjpg::JpegError) << damaged_at;
        EXPECT_TRUE(damaged);
    }
}

}  // namespace

#include <gtest/gtest.h>

#include "jpeg_fixtures.h"
#include "tarnjpg/tarnjpg.h"

namespace {

using fixtures::Bytes;

bool convert(const Bytes& input, Bytes& output, std::string& message) {
    tarnjpg::Converter converter;
    converter.setup(input.data(), tarnjpg::Kind::Memory, input.size(), nullptr, tarnjpg::Kind::Memory);
    char text[256];
    bool ok = converter.convert(&output, text);
    message = text;
    return ok;
}

// Damaged packed data must fail with a message or, where the damage falls on
// bits the decoder never looks at, still give the original back.
void expect_clean_outcome(const Bytes& damaged, const Bytes& original, const char* what, size_t at) {
    Bytes output;
    std::string message;
    if (convert(damaged, output, message))
        EXPECT_TRUE(output == original) << what << " at " << at;
    else
        EXPECT_FALSE(message.empty()) << what << " at " << at;
}

class PackedDamage : public ::testing::TestWithParam<const char*> {};

TEST_P(PackedDamage, FailsCleanly) {
    if (!fixtures::tools_available()) GTEST_SKIP();
    Bytes jpeg = fixtures::cjpeg(GetParam(), 48, 40);
    Bytes packed;
    std::string message;
    ASSERT_TRUE(convert(jpeg, packed, message)) << message;
    for (size_t length = 0; length < packed.size(); length += 1 + length / 16)
        expect_clean_outcome(Bytes(packed.begin(), packed.begin() + long(length)), jpeg, "truncated", length);
    for (size_t at = 0; at < packed.size(); ++at)
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            Bytes damaged = packed;
            damaged[at] ^= flip;
            expect_clean_outcome(damaged, jpeg, "flipped", at);
        }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PackedDamage, ::testing::Values("-quality 75", "-progressive -restart 2B"));

TEST(PackedDamage, RefusesUnknownVersion) {
    if (!fixtures::tools_available()) GTEST_SKIP();
    Bytes packed, output;
    std::string message;
    ASSERT_TRUE(convert(fixtures::cjpeg("-quality 75"), packed, message));
    packed[4] = 99;
    EXPECT_FALSE(convert(packed, output, message));
    EXPECT_EQ(message, "unsupported packed format version");
}

}  // namespace

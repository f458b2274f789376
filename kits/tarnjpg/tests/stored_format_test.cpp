// Packed data written by earlier builds must unpack: the v2 fixtures were
// packed by the build that introduced version 2 of the packed form, the v3
// ones (the same JPEGs) by the build that introduced version 3, the v4 ones
// by the build that introduced version 4.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "jpeg_fixtures.h"
#include "packed_format.h"
#include "tarnjpg/tarnjpg.h"

namespace {

using fixtures::Bytes;

Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(TARNJPG_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes convert(const Bytes& input, unsigned threads) {
    tarnjpg::Converter converter;
    converter.set_threads(threads);
    converter.setup(input.data(), tarnjpg::Kind::Memory, input.size(), nullptr, tarnjpg::Kind::Memory);
    Bytes output;
    char message[256];
    EXPECT_TRUE(converter.convert(&output, message)) << message;
    return output;
}

struct Stored {
    const char* name;
    int version;
};

std::string test_name(const ::testing::TestParamInfo<Stored>& stored) {
    std::string s = stored.param.name;
    for (char& ch : s)
        if (ch == '-') ch = '_';
    return s;
}

class StoredEarlier : public ::testing::TestWithParam<Stored> {};

TEST_P(StoredEarlier, UnpacksToTheJpegItWasMadeFrom) {
    Bytes jpeg = fixture(std::string(GetParam().name) + ".jpg"), packed = fixture(std::string(GetParam().name) + ".tjpk");
    ASSERT_FALSE(jpeg.empty());
    ASSERT_GT(packed.size(), 5u);
    ASSERT_EQ(packed[4], GetParam().version) << "not a version " << GetParam().version << " fixture";
    for (unsigned threads : {1u, 4u}) EXPECT_TRUE(convert(packed, threads) == jpeg) << threads << " threads";
}

// A 4:2:0 photo crop with a restart per MCU row; a grey progressive strip
// tall enough for three bands (the later ones start from the first's model).
INSTANTIATE_TEST_SUITE_P(Fixtures, StoredEarlier,
                         ::testing::Values(Stored{"v2-photo-96x80", 2}, Stored{"v2-gray-tall-progressive", 2},
                                           Stored{"v3-photo-96x80", 3}, Stored{"v3-gray-tall-progressive", 3}),
                         test_name);

class StoredCurrent : public ::testing::TestWithParam<Stored> {};

// While the coding is unchanged, packing must still write those very bytes.
TEST_P(StoredCurrent, IsStillWhatPackingWrites) {
    Bytes packed = fixture(std::string(GetParam().name) + ".tjpk");
    ASSERT_GT(packed.size(), 5u);
    EXPECT_EQ(packed[4], tarnjpg::kPackedVersion);
    EXPECT_TRUE(convert(fixture(std::string(GetParam().name) + ".jpg"), 1) == packed);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StoredCurrent,
                         ::testing::Values(Stored{"v4-photo-96x80", 4}, Stored{"v4-gray-tall-progressive", 4}),
                         test_name);

}  // namespace

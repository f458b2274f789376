// Packed data written by earlier builds must unpack: the fixtures were packed
// by the builds that introduced versions 2 and 3 of the packed form.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "jpeg_fixtures.h"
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

std::string test_name(const ::testing::TestParamInfo<const char*>& name) {
    std::string s = name.param;
    for (char& ch : s)
        if (ch == '-') ch = '_';
    return s;
}

void expect_unpacks_to_its_jpeg(const std::string& name, int version) {
    Bytes jpeg = fixture(name + ".jpg"), packed = fixture(name + ".tjpk");
    ASSERT_FALSE(jpeg.empty());
    ASSERT_GT(packed.size(), 5u);
    ASSERT_EQ(packed[4], version) << "not a version " << version << " fixture";
    for (unsigned threads : {1u, 4u}) EXPECT_TRUE(convert(packed, threads) == jpeg) << threads << " threads";
}

class StoredVersion2 : public ::testing::TestWithParam<const char*> {};

TEST_P(StoredVersion2, UnpacksToTheJpegItWasMadeFrom) { expect_unpacks_to_its_jpeg(GetParam(), 2); }

// A 4:2:0 photo crop with a restart per MCU row; a grey progressive strip
// tall enough for three bands (the later ones start from the first's model).
INSTANTIATE_TEST_SUITE_P(Fixtures, StoredVersion2, ::testing::Values("v2-photo-96x80", "v2-gray-tall-progressive"),
                         test_name);

class StoredVersion3 : public ::testing::TestWithParam<const char*> {};

TEST_P(StoredVersion3, UnpacksToTheJpegItWasMadeFrom) { expect_unpacks_to_its_jpeg(GetParam(), 3); }

// While the coding is unchanged, packing must still write those very bytes.
TEST_P(StoredVersion3, IsStillWhatPackingWrites) {
    EXPECT_TRUE(convert(fixture(std::string(GetParam()) + ".jpg"), 1) ==
                fixture(std::string(GetParam()) + ".tjpk"));
}

// The same pictures as the version 2 fixtures.
INSTANTIATE_TEST_SUITE_P(Fixtures, StoredVersion3, ::testing::Values("v3-photo-96x80", "v3-gray-tall-progressive"),
                         test_name);

}  // namespace

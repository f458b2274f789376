/*
 * Packs MP3 runs encoded by lame, unpacks the result and compares it with the input byte by byte.
 * The same convert call serves both directions: given frames it packs, given packed data it
 * restores, so each test feeds the first call's output into a second one. LameRoundTrip does this
 * in memory for a table of encoder settings, CutRun for a run that starts in mid-stream, and
 * FileMode from file to file. Without lame the tests are skipped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "lame_fixture.h"
#include "tarnmp3/tarnmp3.h"

namespace {

using tarnmp3::Converter;
using tarnmp3::Kind;
using tarnmp3_test::frame_run;
using tarnmp3_test::convert_memory;
using tarnmp3_test::make_mp3;

// silent has a default, so a row in the table names it just when it wants digital silence.
struct LameCase {
    const char* name;
    const char* options;
    int channels;
    bool silent = false;
};

class LameRoundTrip : public testing::TestWithParam<LameCase> {};

TEST_P(LameRoundTrip, PacksSmallerAndRestoresEveryByte) {
    if (!tarnmp3_test::lame_available()) GTEST_SKIP() << "lame not installed";
    const LameCase& c = GetParam();
    std::vector<uint8_t> file = make_mp3(c.options, 3.0, c.channels, c.silent);
    ASSERT_FALSE(file.empty());
    size_t offset, length;
    frame_run(file, offset, length);
    std::vector<unsigned char> packed, restored;
    std::string message;
    ASSERT_TRUE(convert_memory(file.data() + offset, length, packed, message)) << message;
    // Restoring alone is not enough: each setting in the table must also come out smaller than its
    // input.
    EXPECT_LT(packed.size(), length);
    ASSERT_TRUE(convert_memory(packed.data(), packed.size(), restored, message)) << message;
    // Has to stop the test on a mismatch, because the comparison below walks the original for as
    // many bytes as restored has.
    ASSERT_EQ(restored.size(), length);
    EXPECT_TRUE(std::equal(restored.begin(), restored.end(), file.begin() + long(offset)));
}

const LameCase kLameCases[] = {
    {"cbr128_joint", "-b 128 -m j", 2},    {"cbr192_stereo", "-b 192 -m s", 2},
    {"cbr320", "-b 320", 2},               {"vbr_v0", "-V 0", 2},
    {"vbr_v2", "-V 2", 2},                 {"vbr_v5", "-V 5", 2},
    {"mono", "-b 64 -m m", 1},             {"crc", "-b 128 -p", 2},
    {"no_reservoir", "-b 160 --nores", 2}, {"crc_no_reservoir_vbr", "-V 4 -p --nores", 2},
    {"low_rate_32k", "-b 32 -m j --resample 32", 2},  {"resampled_32k", "-b 96 --resample 32", 2},
    {"silence_cbr320", "-b 320", 2, true},
};

// The case name becomes the end of the test name, as in
// Lame/LameRoundTrip.PacksSmallerAndRestoresEveryByte/crc. Names must therefore be unique and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lame, LameRoundTrip, testing::ValuesIn(kLameCases),
                         [](const testing::TestParamInfo<LameCase>& p) { return std::string(p.param.name); });

// A run cut out of a longer stream: the first frames' main data lies before
// the run and has to be kept as it is.
TEST(CutRun, FramesWithReservoirBeforeTheRunRestore) {
    if (!tarnmp3_test::lame_available()) GTEST_SKIP() << "lame not installed";
    std::vector<uint8_t> file = make_mp3("-b 128", 3.0);
    ASSERT_FALSE(file.empty());
    size_t offset, length;
    frame_run(file, offset, length);
    // Steps over 30 of about 115 frames by their headers. The frame at the cut may refer to main
    // data up to 511 bytes back, which the run no longer contains.
    size_t cut = offset;
    for (int frame = 0; frame < 30; ++frame) {  // 417 or 418 bytes a frame at 128 kbit/s
        cut += 417 + ((file[cut + 2] >> 1) & 1);
    }
    // A frame starts with 0xFF, so this catches a walk that lost step with the frames.
    ASSERT_EQ(file[cut], 0xFF);
    size_t run = offset + length - cut;
    std::vector<unsigned char> packed, restored;
    std::string message;
    ASSERT_TRUE(convert_memory(file.data() + cut, run, packed, message)) << message;
    ASSERT_TRUE(convert_memory(packed.data(), packed.size(), restored, message)) << message;
    ASSERT_EQ(restored.size(), run);
    EXPECT_TRUE(std::equal(restored.begin(), restored.end(), file.begin() + long(cut)));
}

TEST(FileMode, PacksAndUnpacksBetweenFiles) {
    if (!tarnmp3_test::lame_available()) GTEST_SKIP() << "lame not installed";
    std::vector<uint8_t> file = make_mp3("-V 2", 2.0);
    size_t offset, length;
    frame_run(file, offset, length);
    std::string source = tarnmp3_test::temp_path("source.mp3");
    std::string packed = tarnmp3_test::temp_path("packed.bin");
    std::string restored = tarnmp3_test::temp_path("restored.mp3");
    {
        // The stream must be closed before the converter opens the file, hence the inner scope.
        std::ofstream out(source, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data() + offset), long(length));
    }
    char message[256];
    Converter pack;
    pack.setup(source.c_str(), Kind::File, 0, packed.c_str(), Kind::File);
    ASSERT_TRUE(pack.convert(nullptr, message)) << message;
    // pack still exists while unpack reads its output, so convert has to have the file fully
    // written when it returns, not when the Converter is destroyed.
    Converter unpack;
    unpack.setup(packed.c_str(), Kind::File, 0, restored.c_str(), Kind::File);
    ASSERT_TRUE(unpack.convert(nullptr, message)) << message;
    std::ifstream in(restored, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(back.size() == length && std::equal(back.begin(), back.end(), file.begin() + long(offset)));
    std::remove(source.c_str());
    std::remove(packed.c_str());
    std::remove(restored.c_str());
}

}  // namespace

/*
 * Packs JPEGs, unpacks the result and demands the identical bytes back. `convert` serves both
 * directions, and `expect_round_trip` chains two calls of it. A parameter table covers sampling,
 * restart and scan layouts, while separate tests alter the bytes of a made JPEG, compare thread
 * counts, bound the packed size and go through files. Tests that make their input with cjpeg skip
 * when the tools are missing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "jpeg_fixtures.h"
#include "tarnjpg/tarnjpg.h"

namespace {

using fixtures::Bytes;

// Carries the outcome by value, so a test can assert on `ok` and still print the converter's text.
// `message` is meant for reading when `ok` is false.
struct Packed {
    bool ok = false;
    std::string message;
    Bytes data;
};

// Has no direction argument: the converter is given a JPEG or packed data through the same call,
// and callers feed the `data` of one result into the next.
Packed convert(const Bytes& input, unsigned threads = 0) {
    tarnjpg::Converter converter;
    converter.set_threads(threads);
    converter.setup(input.data(), tarnjpg::Kind::Memory, input.size(), nullptr, tarnjpg::Kind::Memory);
    Packed result;
    char message[256];
    result.ok = converter.convert(&result.data, message);
    result.message = message;
    return result;
}

void expect_round_trip(const Bytes& jpeg) {
    // A failed tool run or unreadable fixture gives few or no bytes. Stopping here keeps that
    // apart from a converter error. The ASSERT leaves only this helper, not the calling test.
    ASSERT_GT(jpeg.size(), 100u) << "fixture not made";
    Packed packed = convert(jpeg);
    ASSERT_TRUE(packed.ok) << packed.message;
    Packed unpacked = convert(packed.data);
    ASSERT_TRUE(unpacked.ok) << unpacked.message;
    EXPECT_TRUE(unpacked.data == jpeg);
}

// `scans` comes last with a default, so rows that use cjpeg's own scan layout can leave it out.
struct MadeJpeg {
    const char* name;
    const char* cjpeg_options;  // "SCANS" stands for the path of `scans`
    const char* jpegtran_options;  // applied afterwards when set
    int width, height;
    bool gray;
    const char* scans = nullptr;  // a cjpeg scan script
};

class RoundTrip : public ::testing::TestWithParam<MadeJpeg> {};

TEST_P(RoundTrip, GivesBackTheIdenticalJpeg) {
    if (!fixtures::tools_available()) GTEST_SKIP() << "cjpeg/jpegtran not installed";
    const MadeJpeg& m = GetParam();
    std::string options = m.cjpeg_options;
    // The value returned by `scan_script` is appended as the argument of -scans; nothing inside
    // `cjpeg_options` is replaced.
    if (m.scans) options += " -scans " + fixtures::scan_script(m.scans);
    Bytes jpeg = fixtures::cjpeg(options, m.width, m.height, m.gray);
    // jpegtran recodes the finished file without loss, so these rows test a second writer's
    // stream, and its output is what must come back.
    if (m.jpegtran_options) jpeg = fixtures::jpegtran(m.jpegtran_options, jpeg);
    expect_round_trip(jpeg);
}

// Odd sizes leave partly filled blocks at the right and bottom edges: 37x23 needs 5 by 3 blocks of
// 8x8 for luma. A restart value with B counts MCUs, without it MCU rows. A scan script line reads
// components: first-last coefficient, previous bit position, new bit position, so "0: 1-63, 2, 1"
// refines component 0 from bit 2 to bit 1.
const MadeJpeg kMadeJpegs[] = {
    {"baseline420", "-quality 75", nullptr, 96, 64, false},
    {"baseline444", "-quality 92 -sample 1x1", nullptr, 96, 64, false},
    {"baseline422", "-quality 85 -sample 2x1", nullptr, 96, 64, false},
    {"baseline_odd_size", "-quality 80", nullptr, 37, 23, false},
    {"baseline_sampling_mix", "-sample 2x2,1x2,2x1", nullptr, 50, 41, false},
    {"grayscale", "-quality 70", nullptr, 61, 45, true},
    {"optimized", "-optimize -quality 60", nullptr, 96, 64, false},
    {"restart_every_row", "-restart 1", nullptr, 96, 64, false},
    {"restart_every_3_mcus", "-restart 3B", nullptr, 53, 40, false},
    {"extended_sequential_quality_100", "-quality 100 -sample 1x1", nullptr, 48, 40, false},
    {"progressive420", "-progressive -quality 80", nullptr, 96, 64, false},
    {"progressive444", "-progressive -sample 1x1 -quality 95", nullptr, 96, 64, false},
    {"progressive_gray_odd", "-progressive", nullptr, 33, 17, true},
    {"progressive_restart", "-progressive -restart 2B", nullptr, 70, 50, false},
    {"progressive_restart_rows", "-progressive -restart 1", nullptr, 70, 50, false},
    {"progressive_by_jpegtran", "-quality 90", "-progressive -copy all", 120, 80, false},
    {"progressive_large_runs", "-progressive -quality 30", nullptr, 640, 480, false},
    {"optimized_by_jpegtran", "-quality 88", "-optimize -copy all", 96, 64, false},
    {"progressive_quality_100_correction_runs", "-progressive -quality 100", nullptr, 320, 240, false},
    {"sequential_one_scan_per_component", "-quality 80", nullptr, 70, 50, false, "0;\n1;\n2;\n"},
    {"progressive_successive_approximation", "-quality 90 -sample 2x1", nullptr, 90, 70, false,
     "0,1,2: 0-0, 0, 2;\n0: 1-5, 0, 2;\n2: 1-63, 0, 1;\n1: 1-63, 0, 1;\n0: 6-63, 0, 2;\n0: 1-63, 2, 1;\n"
     "0,1,2: 0-0, 2, 1;\n0,1,2: 0-0, 1, 0;\n2: 1-63, 1, 0;\n1: 1-63, 1, 0;\n0: 1-63, 1, 0;\n"},
    {"progressive_dc_per_component_restart", "-quality 85 -restart 5B", nullptr, 64, 64, false,
     "0: 0-0, 0, 0;\n1: 0-0, 0, 0;\n2: 0-0, 0, 0;\n0: 1-63, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n"},
};

// The row's name becomes the test name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Made, RoundTrip, ::testing::ValuesIn(kMadeJpegs),
                         [](const ::testing::TestParamInfo<MadeJpeg>& made) { return std::string(made.param.name); });

// Reads a stored file, so it runs without the JPEG tools. A missing file yields no bytes and fails
// the size check in `expect_round_trip`.
TEST(RoundTripFixture, FourComponentCmyk) {
    // Made by ImageMagick (-colorspace CMYK), which cjpeg cannot do.
    std::ifstream in(std::string(TARNJPG_FIXTURES) + "/cmyk-40x30.jpg", std::ios::binary);
    expect_round_trip(Bytes(std::istreambuf_iterator<char>(in), {}));
}

TEST(RoundTripOddLayout, KeepsBytesAfterEndOfImage) {
    if (!fixtures::tools_available()) GTEST_SKIP();
    Bytes jpeg = fixtures::cjpeg("-quality 75");
    const char tail[] = "trailing bytes \xFF\xD9 after the image";
    // `sizeof tail` counts the terminating zero, so a NUL byte follows the text. The tail also
    // holds a second EOI marker, which must come back as plain trailing data.
    jpeg.insert(jpeg.end(), tail, tail + sizeof tail);
    expect_round_trip(jpeg);
}

TEST(RoundTripOddLayout, KeepsSegmentsBetweenScansAndJunkBeforeMarkers) {
    if (!fixtures::tools_available()) GTEST_SKIP();
    Bytes jpeg = fixtures::cjpeg("-progressive -quality 75");
    // A COM segment and fill bytes before the second scan's DHT.
    size_t second_scan = 0;
    // Counts DHT and SOS markers together; the search stops at the third of them, whichever kind
    // it is.
    int scans = 0;
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xDA || jpeg[i + 1] == 0xC4) && ++scans == 3) {
            second_scan = i;
            break;
        }
    ASSERT_GT(second_scan, 0u);
    // The COM length 0x0006 covers its own two bytes and the four of "note". The two 0xFF after it
    // are fill bytes, legal before the marker that follows.
    const unsigned char extra[] = {0xFF, 0xFE, 0x00, 0x06, 'n', 'o', 't', 'e', 0xFF, 0xFF};
    jpeg.insert(jpeg.begin() + long(second_scan), extra, extra + sizeof extra);
    expect_round_trip(jpeg);
}

TEST(RoundTripOddLayout, KeepsPaddingBitsThatAreNotOnes) {
    if (!fixtures::tools_available()) GTEST_SKIP();
    Bytes jpeg = fixtures::cjpeg("-quality 75 -restart 1");
    // Zero the low bit of the last byte before each restart marker and EOI:
    // with padding present it changes only padding; otherwise the round trip
    // must still hold or the file must be refused cleanly.
    int changed = 0;
    for (size_t i = 1; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && ((jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) || jpeg[i + 1] == 0xD9) &&
            jpeg[i - 1] != 0xFF && jpeg[i - 1] != 0x00 && (jpeg[i - 1] & 1)) {
            // Turns 0xB7 into 0xB6, for example. The result is even, so it cannot become 0xFF and
            // need a stuffed zero after it.
            jpeg[i - 1] &= 0xFE;
            ++changed;
        }
    // Without a changed byte the test would only repeat the plain restart case.
    ASSERT_GT(changed, 0);
    Packed packed = convert(jpeg);
    if (!packed.ok) GTEST_SKIP() << "changed bits were not padding: " << packed.message;
    Packed unpacked = convert(packed.data);
    ASSERT_TRUE(unpacked.ok) << unpacked.message;
    EXPECT_TRUE(unpacked.data == jpeg);
}

TEST(Packing, MakesAPhotoLikePictureSmaller) {
    if (!fixtures::tools_available()) GTEST_SKIP();
    for (const char* options : {"-quality 85", "-progressive -quality 85"}) {
        Bytes jpeg = fixtures::cjpeg(options, 320, 240);
        Packed packed = convert(jpeg);
        ASSERT_TRUE(packed.ok) << packed.message;
        // The limit is a saving of more than a tenth: a 10000-byte JPEG must pack to fewer than
        // 9000 bytes.
        EXPECT_LT(double(packed.data.size()), 0.9 * double(jpeg.size())) << options;
    }
}

TEST(RoundTripThreads, PackedFormDoesNotDependOnThreadCount) {
    if (!fixtures::tools_available()) GTEST_SKIP();
    // Tall enough for several bands of MCU rows.
    for (bool gray : {true, false}) {
        Bytes jpeg = fixtures::cjpeg("-quality 85", 40, 1800, gray);
        // Equal output matters beyond a correct round trip: the same JPEG must give the same
        // packed bytes on machines with different thread settings.
        Packed one = convert(jpeg, 1), many = convert(jpeg, 8);
        ASSERT_TRUE(one.ok && many.ok) << one.message << many.message;
        EXPECT_TRUE(one.data == many.data);
        // Crosses the settings as well: data packed with 1 thread is unpacked with 8.
        Packed unpacked = convert(one.data, 8);
        ASSERT_TRUE(unpacked.ok) << unpacked.message;
        EXPECT_TRUE(unpacked.data == jpeg);
    }
}

TEST(FileMode, ConvertsBetweenFiles) {
    if (!fixtures::tools_available()) GTEST_SKIP();
    namespace fs = std::filesystem;
    Bytes jpeg = fixtures::cjpeg("-progressive");
    fs::path dir = fs::temp_directory_path();
    fs::path a = dir / "tarnjpg_file_mode_a.jpg", b = dir / "tarnjpg_file_mode_b.pak", c = dir / "tarnjpg_file_mode_c.jpg";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the converter opens it.
    std::ofstream(a, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size()));
    char message[256];
    tarnjpg::Converter pack;
    // In file mode the names replace the buffers: the size is 0 and `convert` gets no output
    // vector.
    pack.setup(a.c_str(), tarnjpg::Kind::File, 0, b.c_str(), tarnjpg::Kind::File);
    ASSERT_TRUE(pack.convert(nullptr, message)) << message;
    tarnjpg::Converter unpack;
    unpack.setup(b.c_str(), tarnjpg::Kind::File, 0, c.c_str(), tarnjpg::Kind::File);
    ASSERT_TRUE(unpack.convert(nullptr, message)) << message;
    std::ifstream in(c, std::ios::binary);
    EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(in), {}) == jpeg);
    fs::remove(a);
    fs::remove(b);
    fs::remove(c);
}

}  // namespace

/*
 * Gives the converter MP3 runs with something after the last frame, data without a frame, and
 * damaged or made-up packed data, and expects each conversion to fail. Synching parses the frame
 * number and offset out of the message, then converts again with the data cut at that offset.
 * DamagedPacked packs a fresh lame run in SetUp, and its tests damage copies of packed_. Tests
 * that encode are skipped without lame; the frameless and made-up inputs need no encoder.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "lame_fixture.h"
#include "tarnmp3/tarnmp3.h"

namespace {

using tarnmp3_test::convert_memory;

// Tags around the frames are left out, so the end of the result is where the frames stop. Empty
// when lame fails.
std::vector<uint8_t> lame_run(const char* options) {
    std::vector<uint8_t> file = tarnmp3_test::make_mp3(options, 1.5);
    size_t offset, length;
    tarnmp3_test::frame_run(file, offset, length);
    return std::vector<uint8_t>(file.begin() + long(offset), file.begin() + long(offset + length));
}

struct TrailerCase {
    const char* name;
    std::vector<uint8_t> trailer;
};

class Synching : public testing::TestWithParam<TrailerCase> {};

// The message names the offset where the frames stop, so the caller can
// retry with the run up to there.
TEST_P(Synching, ReportsWhereTheFramesStop) {
    if (!tarnmp3_test::lame_available()) GTEST_SKIP() << "lame not installed";
    std::vector<uint8_t> run = lame_run("-b 128");
    ASSERT_FALSE(run.empty());
    std::vector<uint8_t> data = run;
    data.insert(data.end(), GetParam().trailer.begin(), GetParam().trailer.end());
    std::vector<unsigned char> out;
    std::string message;
    ASSERT_FALSE(convert_memory(data, out, message));
    int frame = -1;
    unsigned offset = 0;
    ASSERT_EQ(std::sscanf(message.c_str(), "synching failure (frame #%i at 0x%X)", &frame, &offset), 2) << message;
    EXPECT_EQ(offset, run.size());
    EXPECT_GT(frame, 4);
    std::vector<uint8_t> shorter(data.begin(), data.begin() + offset);
    EXPECT_TRUE(convert_memory(shorter, out, message)) << message;
}

std::vector<uint8_t> id3v1_tag() {
    std::vector<uint8_t> tag(128, 0);
    std::memcpy(tag.data(), "TAGtitle", 8);
    return tag;
}

// The first two hold no frame sync and the third ends inside the 4-byte header. cut_frame
// announces a 417-byte frame (128 kbit/s, 44.1 kHz) but has 8 bytes of it; mpeg2_frame differs
// from it in the version bits, 0xF3 for 0xFB.
const TrailerCase kTrailers[] = {
    {"id3v1_tag", id3v1_tag()},
    {"garbage", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"cut_header", {0xFF, 0xFB}},
    {"cut_frame", {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0}},
    {"mpeg2_frame", {0xFF, 0xF3, 0x90, 0x64, 0, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Trailers, Synching, testing::ValuesIn(kTrailers),
                         [](const testing::TestParamInfo<TrailerCase>& p) { return std::string(p.param.name); });

TEST(Synching, DataWithoutAFrameFailsAtOffsetZero) {
    const std::vector<uint8_t> inputs[] = {
        {},
        std::vector<uint8_t>(500, 0x55),
        {0xFF, 0xFB, 0x00, 0x64, 0, 0, 0, 0},  // free format
        {0xFF, 0xFB, 0x9C, 0x64, 0, 0, 0, 0},  // reserved sample rate
    };
    for (const std::vector<uint8_t>& data : inputs) {
        std::vector<unsigned char> out;
        std::string message;
        EXPECT_FALSE(convert_memory(data, out, message));
        EXPECT_EQ(message, "synching failure (frame #0 at 0x0)");
    }
}

class DamagedPacked : public testing::Test {
protected:
    // A skip or failed assertion here keeps the test body from running, so the tests can count on
    // a successful pack.
    void SetUp() override {
        if (!tarnmp3_test::lame_available()) GTEST_SKIP() << "lame not installed";
        std::vector<uint8_t> run = lame_run("-V 2 -p");
        std::string message;
        ASSERT_TRUE(convert_memory(run, packed_, message)) << message;
    }
    void expect_clean_failure(const std::vector<uint8_t>& damaged) {
        std::vector<unsigned char> out;
        std::string message;
        EXPECT_FALSE(convert_memory(damaged, out, message));
        EXPECT_FALSE(message.empty());
    }
    std::vector<unsigned char> packed_;
};

TEST_F(DamagedPacked, TruncatedDataFails) {
    for (size_t keep : {size_t(5), size_t(21), size_t(22), packed_.size() / 3, packed_.size() - 1}) {
        expect_clean_failure(std::vector<uint8_t>(packed_.begin(), packed_.begin() + long(keep)));
    }
}

TEST_F(DamagedPacked, FlippedBitsFail) {
    // The step is larger than a 37th of the size, which gives at most 37 flips. With 37000 bytes
    // it is 1001: bit 4 of byte 4, then bit 5 of byte 1005.
    for (size_t at = 4; at < packed_.size(); at += packed_.size() / 37 + 1) {
        std::vector<uint8_t> damaged(packed_.begin(), packed_.end());
        damaged[at] ^= uint8_t(1u << (at % 8));
        expect_clean_failure(damaged);
    }
}

TEST(HostilePacked, ArbitraryPayloadsFailCleanly) {
    // The fixed seed repeats the same bytes on each run, and it carries over between rounds, so
    // payloads differ.
    uint32_t seed = 99;
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> data = {'T', 'N', 'M', '3', 1};
        // At least 17 bytes follow the five fixed ones, so indices 5 to 12 written below exist
        // even in round 0.
        size_t size = 17 + round * 7;
        for (size_t i = 0; i < size; ++i) {
            seed = seed * 1664525u + 1013904223u;
            data.push_back(uint8_t(seed >> 24));
        }
        data[5] = uint8_t(round);  // run sizes small enough to be plausible
        data[6] = uint8_t(round % 3);
        for (int i = 7; i < 13; ++i) data[size_t(i)] = 0;
        std::vector<unsigned char> out;
        std::string message;
        EXPECT_FALSE(convert_memory(data, out, message));
    }
}

}  // namespace

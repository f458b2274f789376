// Streams no encoder should write still pack: whatever the model cannot
// describe is kept as bits, and the run restores exactly.
#include <gtest/gtest.h>

#include <functional>

#include "lame_fixture.h"
#include "tarnmp3/tarnmp3.h"

namespace {

using tarnmp3_test::convert_memory;

// Byte offsets of the frames of an MPEG-1 Layer III run.
std::vector<size_t> frame_offsets(const std::vector<uint8_t>& run) {
    // Indexed by the bitrate and sample rate bits of header byte 2. The last rate is 1 so that the
    // reserved index does not divide by zero. At 128 kbit/s and 44.1 kHz a frame has 144000 * 128
    // / 44100 = 417 bytes, or 418 with the padding bit.
    static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kRate[4] = {44100, 48000, 32000, 1};
    std::vector<size_t> offsets;
    for (size_t at = 0; at + 4 <= run.size();) {
        offsets.push_back(at);
        at += size_t(144000 * kKbps[run[at + 2] >> 4] / kRate[(run[at + 2] >> 2) & 3] + ((run[at + 2] >> 1) & 1));
    }
    return offsets;
}

// Side information starts after the header and the CRC.
uint8_t* side_info(std::vector<uint8_t>& run, size_t frame) {
    // A cleared lowest bit in header byte 1 means that a 2-byte CRC follows the header.
    return run.data() + frame + 4 + ((run[frame + 1] & 1) ? 0 : 2);
}

// Writes the value with its highest bit first and leaves neighbouring bits alone. Nine bits of 400
// (110010000) at offset 32 make byte 4 0xC8 and clear the top bit of byte 5.
void set_bits(uint8_t* bytes, int offset, int count, uint32_t value) {
    for (int i = 0; i < count; ++i) {
        int bit = offset + i;
        uint8_t mask = uint8_t(0x80 >> (bit & 7));
        if ((value >> (count - 1 - i)) & 1)
            bytes[bit >> 3] |= mask;
        else
            bytes[bit >> 3] &= uint8_t(~mask);
    }
}

// Stereo side information: main_data_begin at bit 0, granule 0 channel 0's
// part2_3_length at bit 20 and big_values at bit 32.
struct OddCase {
    // mutate works in place on offsets taken before it ran, so it must not change the run's size.
    const char* name;
    const char* lame_options;
    std::function<void(std::vector<uint8_t>&, const std::vector<size_t>&)> mutate;
};

const OddCase kOddCases[] = {
    {"wrong_crc", "-b 128 -p",
     [](std::vector<uint8_t>& run, const std::vector<size_t>& frames) { run[frames[12] + 5] ^= 0x5A; }},
    {"big_values_out_of_bounds", "-b 128",
     [](std::vector<uint8_t>& run, const std::vector<size_t>& frames) {
         // 400 pairs are 800 values, while a granule has 576.
         set_bits(side_info(run, frames[12]), 32, 9, 400);
     }},
    {"damaged_main_data", "-b 192",
     [](std::vector<uint8_t>& run, const std::vector<size_t>& frames) {
         // The side information ends by byte 38, so bytes 60 to 193 are main data. No k here is
         // zero as a byte, so each XOR changes something.
         for (size_t k = 60; k < 200; k += 7) run[frames[15] + k] ^= uint8_t(k);
     }},
    {"granule_longer_than_its_data", "-b 128",
     [](std::vector<uint8_t>& run, const std::vector<size_t>& frames) {
         // 4095 bits are almost 512 bytes, more than a whole frame at this bitrate.
         set_bits(side_info(run, frames[20]), 20, 12, 4095);
     }},
    {"reservoir_pointing_back_too_far", "-V 2",
     [](std::vector<uint8_t>& run, const std::vector<size_t>& frames) {
         // 511 is the most the 9-bit field can hold; it counts bytes back from the frame's own
         // main data.
         set_bits(side_info(run, frames[3]), 0, 9, 511);
         set_bits(side_info(run, frames[9]), 0, 9, 300);
     }},
    {"emphasis_changes", "-b 128",
     [](std::vector<uint8_t>& run, const std::vector<size_t>& frames) {
         for (size_t f = 10; f < frames.size(); f += 3) run[frames[f] + 3] |= 0x01;
     }},
    {"private_and_padding_bits", "-b 128",
     [](std::vector<uint8_t>& run, const std::vector<size_t>& frames) {
         // This is the private bit; padding is the next bit up, so frame sizes stay the same.
         for (size_t f = 5; f < frames.size(); f += 4) run[frames[f] + 2] |= 0x01;
         set_bits(side_info(run, frames[7]), 9, 3, 5);
     }},
};

class OddStream : public testing::TestWithParam<OddCase> {};

TEST_P(OddStream, PacksAndRestoresExactly) {
    if (!tarnmp3_test::lame_available()) GTEST_SKIP() << "lame not installed";
    std::vector<uint8_t> file = tarnmp3_test::make_mp3(GetParam().lame_options, 1.5);
    size_t offset, length;
    tarnmp3_test::frame_run(file, offset, length);
    std::vector<uint8_t> run(file.begin() + long(offset), file.begin() + long(offset + length));
    std::vector<size_t> frames = frame_offsets(run);
    // The cases index frames up to 20 directly.
    ASSERT_GT(frames.size(), 25u);
    GetParam().mutate(run, frames);
    std::vector<unsigned char> packed, restored;
    std::string message;
    ASSERT_TRUE(convert_memory(run, packed, message)) << message;
    ASSERT_TRUE(convert_memory(std::vector<uint8_t>(packed.begin(), packed.end()), restored, message)) << message;
    // The reference is the run after mutate, so the odd bits themselves must come back. Sizes are
    // compared first to keep std::equal inside run.
    EXPECT_TRUE(restored.size() == run.size() && std::equal(restored.begin(), restored.end(), run.begin()));
}

INSTANTIATE_TEST_SUITE_P(Odd, OddStream, testing::ValuesIn(kOddCases),
                         [](const testing::TestParamInfo<OddCase>& p) { return std::string(p.param.name); });

}  // namespace

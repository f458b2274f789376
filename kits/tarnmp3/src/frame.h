// MPEG-1 Layer III frame headers, the frame walk, and side information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnmp3 {

struct FrameHeader {
    uint8_t bytes[4] = {0xFF, 0xFB, 0x90, 0x00};

    bool protected_by_crc() const { return (bytes[1] & 1) == 0; }
    int bitrate_index() const { return bytes[2] >> 4; }
    int sample_rate_index() const { return (bytes[2] >> 2) & 3; }
    int padding() const { return (bytes[2] >> 1) & 1; }
    int channels() const { return (bytes[3] >> 6) == 3 ? 1 : 2; }
    int side_info_size() const { return channels() == 1 ? 17 : 32; }
    // Only MPEG-1 Layer III with a table bitrate and a valid sample rate.
    bool valid() const;
    size_t frame_length() const;
    size_t prefix_length() const { return 4 + (protected_by_crc() ? 2 : 0) + size_t(side_info_size()); }
};

struct FrameSpan {
    size_t offset;
    size_t length;
};

// Splits data into back-to-back frames. On a break, error receives the
// synching failure text with the frame number and the offset of the break.
bool split_frames(const uint8_t* data, size_t size, std::vector<FrameSpan>& frames, std::string& error);

struct GranuleInfo {
    uint16_t part2_3_length = 0;
    uint16_t big_values = 0;
    uint8_t global_gain = 0;
    uint8_t scalefac_compress = 0;
    uint8_t window_switching = 0;
    uint8_t block_type = 0;
    uint8_t mixed_block = 0;
    uint8_t table_select[3] = {0, 0, 0};
    uint8_t subblock_gain[3] = {0, 0, 0};
    uint8_t region0_count = 0;
    uint8_t region1_count = 0;
    uint8_t preflag = 0;
    uint8_t scalefac_scale = 0;
    uint8_t count1_table = 0;

    bool short_blocks() const { return window_switching && block_type == 2; }
};

struct SideInfo {
    uint16_t main_data_begin = 0;
    uint8_t private_bits = 0;
    uint8_t scfsi[2][4] = {};
    GranuleInfo granule[2][2];  // [granule][channel]
};

void read_side_info(const uint8_t* bytes, int channels, SideInfo& info);
void write_side_info(const SideInfo& info, int channels, uint8_t* bytes);

// CRC-16 of the frame: polynomial 0x8005, start 0xFFFF, over header bytes
// 2 and 3 and the side information.
uint16_t frame_crc(const uint8_t* header, const uint8_t* side_info, int side_info_size);

// Long-block scale factor band starts (23 entries) for a sample rate index.
const uint16_t* long_band_starts(int sample_rate_index);

}  // namespace tarnmp3

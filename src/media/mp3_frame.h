#pragma once
// MPEG audio frame headers (ISO/IEC 11172-3, 13818-3) and the side information check
// of MPEG-1 Layer III frames.

#include <cstddef>
#include <cstdint>

inline constexpr int kMp3TypeCount = 16;
inline constexpr int kMpeg1Layer3 = 13;  // version 3 (MPEG-1) * 4 + layer 1 (Layer III)

struct Mp3Header {
  int version = 0;        // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  int layer = 0;          // 0 reserved, 1 Layer III, 2 Layer II, 3 Layer I
  int protection = 0;     // 0: a CRC follows the header
  int bitrate_index = 0;  // 0 free format, 15 invalid
  int sample_rate_index = 0;
  int padding = 0;
  int channel_mode = 0;  // 3 mono
  int type = 0;          // version * 4 + layer
};

bool mp3_has_sync(unsigned char h0, unsigned char h1);
Mp3Header parse_mp3_header(const unsigned char* h);

// False for the reserved version or layer, sample rate index 3, free format and bitrate
// index 15: a frame length cannot be known.
bool mp3_header_measurable(const Mp3Header& header);

// Frame length in bytes from the fields that fix it; the fields must be measurable.
int64_t mp3_frame_length(int version, int layer, int bitrate_index, int sample_rate_index, int padding);

// Printed name of an unsupported type.
const char* mp3_type_name(int type);

// CRC-16 of MPEG audio: polynomial 0x8005, initial value 0xFFFF, most significant bit first.
uint16_t mp3_crc16(const unsigned char* data, size_t size, uint16_t crc = 0xFFFF);

// Checks an MPEG-1 Layer III frame: the CRC when the frame carries one, and the region
// counts of every granule. body holds the frame's bytes after the 4-byte header.
bool mp3_side_info_acceptable(unsigned char h2, unsigned char h3, int protection, const unsigned char* body,
                              size_t body_size);

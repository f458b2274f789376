/*
 * Decodes MPEG audio frame headers, computes frame lengths from them and tests the side
 * information of MPEG-1 Layer III frames. parse_mp3_header splits the header without judging it;
 * mp3_header_measurable must accept the fields before mp3_frame_length uses them as table indexes.
 * mp3_side_info_acceptable checks the CRC if there is one, then lets granules_acceptable read the
 * region counts through a BitReader.
 */
#include "media/mp3_frame.h"

namespace {

// kbit/s by [table][bitrate index]
constexpr int kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 Layer II, III
};

// Hz by [version][sample rate index]
constexpr int kSampleRates[4][3] = {
    {11025, 12000, 8000},
    {0, 0, 0},
    {22050, 24000, 16000},
    {44100, 48000, 32000},
};

int bitrate_table(int version, int layer) {
  if (version == 3) return 3 - layer;
  return layer == 3 ? 3 : 4;
}

// Reads most significant bit first; reads past the end give 0.
class BitReader {
 public:
  BitReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  unsigned read(int bits) {
    unsigned value = 0;
    for (int i = 0; i < bits; ++i, ++position_) {
      const size_t byte = position_ >> 3;
      // Position 10 is byte 1, shifted right by 5: the third bit from the top.
      const unsigned bit = byte < size_ ? (data_[byte] >> (7 - (position_ & 7))) & 1 : 0;
      value = value << 1 | bit;
    }
    return value;
  }
  void skip(int bits) { position_ += static_cast<size_t>(bits); }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t position_ = 0;
};

// Walks the fixed bit layout of the side information. Each granule and channel takes 59 bits on
// either branch, so stereo uses 20 + 4 * 59 = 256 bits (32 bytes) and mono 18 + 2 * 59 = 136 bits
// (17 bytes). Changing one skip shifts every later field.
bool granules_acceptable(BitReader& bits, int channels) {
  bits.skip(channels == 2 ? 20 : 18);
  for (int granule = 0; granule < 2; ++granule) {
    for (int channel = 0; channel < channels; ++channel) {
      bits.skip(33);
      if (bits.read(1)) {
        bits.skip(22);
      } else {
        bits.skip(15);
        const unsigned region0 = bits.read(4);
        const unsigned region1 = bits.read(3);
        // The two fields can add up to 15 + 7 = 22; 15 + 5 still passes, 15 + 6 does not.
        if (region0 + region1 > 20) return false;
      }
      bits.skip(3);
    }
  }
  return true;
}

}  // namespace

bool mp3_has_sync(unsigned char h0, unsigned char h1) { return h0 == 0xFF && (h1 & 0xE0) == 0xE0; }

// FF FB 90 64 gives version 3, layer 1, protection 1, bitrate index 9, sample rate index 0, no
// padding and type 13. Version and layer are neighbouring bits, so one shift and mask yields the
// type.
Mp3Header parse_mp3_header(const unsigned char* h) {
  Mp3Header header;
  header.version = (h[1] >> 3) & 3;
  header.layer = (h[1] >> 1) & 3;
  header.protection = h[1] & 1;
  header.bitrate_index = h[2] >> 4;
  header.sample_rate_index = (h[2] >> 2) & 3;
  header.padding = (h[2] >> 1) & 1;
  header.channel_mode = h[3] >> 6;
  header.type = (h[1] >> 1) & 15;
  return header;
}

bool mp3_header_measurable(const Mp3Header& header) {
  return header.version != 1 && header.layer != 0 && header.sample_rate_index != 3 && header.bitrate_index != 0 &&
         header.bitrate_index != 15;
}

int64_t mp3_frame_length(int version, int layer, int bitrate_index, int sample_rate_index, int padding) {
  const int64_t bitrate = int64_t{1000} * kBitrates[bitrate_table(version, layer)][bitrate_index];
  const int64_t sample_rate = kSampleRates[version][sample_rate_index];
  if (layer == 3) return (12 * bitrate / sample_rate + padding) * 4;
  if (layer == 2 || version == 3) return 144 * bitrate / sample_rate + padding;
  return 72 * bitrate / sample_rate + padding;
}

const char* mp3_type_name(int type) {
  switch (type) {
    case 1:
      return "MPEG-2.5 LAYER III";
    case 2:
      return "MPEG-2.5 LAYER II";
    case 3:
      return "MPEG-2.5 LAYER I";
    case 9:
      return "MPEG-2 LAYER III";
    case 10:
      return "MPEG-2 LAYER II";
    case 11:
      return "MPEG-2 LAYER I";
    case 13:
      return "MPEG-1 LAYER III";
    case 14:
      return "MPEG-1 LAYER II";
    case 15:
      return "MPEG-1 LAYER I";
    default:
      return "not an MPEG audio file";
  }
}

uint16_t mp3_crc16(const unsigned char* data, size_t size, uint16_t crc) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

bool mp3_side_info_acceptable(unsigned char h2, unsigned char h3, int protection, const unsigned char* body,
                              size_t body_size) {
  const int channels = (h3 >> 6) == 3 ? 1 : 2;
  const size_t side_size = channels == 2 ? 32 : 17;
  size_t offset = 0;
  if (protection == 0) {
    if (body_size < 2 + side_size) return false;
    const unsigned char header_tail[2] = {h2, h3};
    uint16_t crc = mp3_crc16(header_tail, 2);
    // Continues the sum from the header's last two bytes and steps over body[0] and body[1], which
    // hold the stored CRC.
    crc = mp3_crc16(body + 2, side_size, crc);
    if (crc != (static_cast<uint16_t>(body[0]) << 8 | body[1])) return false;
    offset = 2;
  }
  // Without a CRC a short body is not turned down for its size; the missing bits read as 0.
  const size_t available = body_size > offset ? body_size - offset : 0;
  BitReader bits(body + offset, available < side_size ? available : side_size);
  return granules_acceptable(bits, channels);
}

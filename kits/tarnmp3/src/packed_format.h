// The packed form:
//   "TNM3", format version (1 byte), run size (8 bytes, little-endian),
//   frame count (4 bytes), CRC-32 of the run (4 bytes), then one range-coded
//   stream: per frame the header, CRC flag, side information, and either the
//   granules' scale factors and spectra (their Huffman bits and
//   part2_3_length follow from them) or their bits as they are; main data
//   bits no granule uses (ancillary data, stuffing, a Xing/Info tag, data of
//   frames whose reservoir lies before the run) are coded as bits in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnmp3 {

constexpr uint8_t kMagic[4] = {'T', 'N', 'M', '3'};
constexpr uint8_t kFormatVersion = 1;
constexpr size_t kPackedHeaderSize = 4 + 1 + 8 + 4 + 4;

bool looks_packed(const uint8_t* data, size_t size);

// Packs back-to-back MPEG-1 Layer III frames (data must split into frames).
// careful: keep raw every granule whose values do not re-encode to its bits.
bool pack(const uint8_t* data, size_t size, bool careful, std::vector<uint8_t>& packed, std::string& error);
// check_sum off: the caller compares the result with the original itself.
bool unpack(const uint8_t* packed, size_t size, bool check_sum, std::vector<uint8_t>& data, std::string& error);

}  // namespace tarnmp3

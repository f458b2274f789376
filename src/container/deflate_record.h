#pragma once
#include <cstdint>
#include <vector>

// Layout shared by every deflate-based stream record:
//   flag, type, header bytes (VLI length + bytes), [kind-specific fields],
//   reconstruction data (VLI length + bytes), VLI compressed length,
//   VLI decompressed length, then either the decompressed bytes or (flag
//   bit 7 on the kinds that use it) a VLI length and a nested body.

constexpr uint8_t record_flag_stream = 1;
constexpr uint8_t record_flag_reconstruction = 2;
constexpr uint8_t record_flag_recursion = 128;
// Header bytes a restore accepts for one record; more means a damaged container.
constexpr uint64_t restore_header_buffer_size = 262144;

// `plus_one`: the kind stores its last header byte plus one (mod 256), so the
// stored bytes differ from the input and the scan of a nested body does not
// find the same zLib header again.
void write_deflate_record_head(uint8_t type, uint8_t extra_flags, const uint8_t* header, uint64_t header_length,
                               bool plus_one);
void write_reconstruction_and_lengths(const std::vector<uint8_t>& reconstruction, uint64_t compressed_length,
                                      uint64_t decompressed_length);

// Reads the header bytes and writes them to the restore output at once.
// Rejects the parameter form (flag bit 1 clear) as a damaged container: this
// program writes reconstruction data for every deflate stream.
std::vector<uint8_t> read_deflate_header_bytes(uint8_t flag, bool plus_one);

struct DeflateRecordTail {
  std::vector<uint8_t> reconstruction;
  uint64_t compressed_length = 0;
  uint64_t decompressed_length = 0;
};
DeflateRecordTail read_reconstruction_and_lengths();

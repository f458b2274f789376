/*
 * Moves the basic record fields between memory and the current level's files. The writers pass
 * their bytes to the body layer or the block copy and leave error handling to them. The readers
 * all end the process through `damaged_container` when data is missing, except `try_read_byte`, on
 * which the single-byte and VLI readers are built.
 */
#include "container/record_io.h"

#include <algorithm>

#include "app/errors.h"
#include "bodyio/block_copy.h"
#include "bodyio/layer.h"
#include "container/vli.h"
#include "recursion/level_state.h"

void write_byte(uint8_t value) { layer_write(&value, 1, level().output); }

void write_bytes(const uint8_t* data, uint64_t length) { write_from_memory(level().output, data, length); }

void write_vli(uint64_t value) {
  uint8_t encoded[vli_max_bytes];
  const size_t n = encode_vli(value, encoded);
  layer_write(encoded, n, level().output);
}

void write_le32(uint32_t value) {
  // Lowest byte first, whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  layer_write(bytes, 4, level().output);
}

void write_byte_to(FILE* file, uint8_t value) { layer_write(&value, 1, file); }

void damaged_container(const char* what) { fatal(1, KeyWait::no, "ERROR: Damaged container: %s\n", what); }

bool try_read_byte(uint8_t& value) { return layer_read(&value, 1, level().input) == 1; }

uint8_t read_byte() {
  uint8_t value = 0;
  if (!try_read_byte(value)) damaged_container("unexpected end of data");
  return value;
}

uint64_t read_vli() {
  VliDecoder decoder;
  uint8_t byte = 0;
  while (decoder.wants_more()) {
    if (!try_read_byte(byte)) damaged_container("length field cut off");
    decoder.feed(byte);
  }
  // The loop ends only on a complete or broken value, so a failure here means the field was too
  // long or overflowed 64 bits.
  if (decoder.finish() != VliStatus::ok) damaged_container("malformed length field");
  return decoder.value();
}

void read_bytes(uint8_t* data, uint64_t length) {
  if (!read_to_memory(level().input, data, length)) damaged_container("unexpected end of data");
}

// Reads in pieces of up to 1 MiB: a length of 2.5 MiB takes two full pieces and one half. Length 0
// reads nothing.
std::vector<uint8_t> read_byte_vector(uint64_t length) {
  constexpr uint64_t piece = 1 << 20;
  std::vector<uint8_t> bytes;
  while (bytes.size() < length) {
    const size_t old_size = bytes.size();
    const size_t n = size_t(std::min<uint64_t>(piece, length - old_size));
    bytes.resize(old_size + n);
    // `data()` must be taken after the resize, which may move the buffer.
    read_bytes(bytes.data() + old_size, n);
  }
  return bytes;
}

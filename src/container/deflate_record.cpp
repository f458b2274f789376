/*
 * Writes and reads the fields that deflate-based records share. They come in two halves, head and
 * tail, so that a record kind can put its own fields in between. Fields carry no tags, so the read
 * order must mirror the write order exactly.
 */
#include "container/deflate_record.h"

#include "bodyio/layer.h"
#include "container/record_io.h"
#include "recursion/level_state.h"

void write_deflate_record_head(uint8_t type, uint8_t extra_flags, const uint8_t* header, uint64_t header_length,
                               bool plus_one) {
  write_byte(uint8_t(record_flag_stream | record_flag_reconstruction | extra_flags));
  write_byte(type);
  write_vli(header_length);
  // Without this return, the last-byte access below would index before the start of an empty
  // header.
  if (header_length == 0) return;
  write_bytes(header, header_length - 1);
  // Wraps at 255: a last byte of 0xFF is stored as 0x00, and the reader's subtraction turns it
  // back.
  write_byte(uint8_t(header[header_length - 1] + (plus_one ? 1 : 0)));
}

void write_reconstruction_and_lengths(const std::vector<uint8_t>& reconstruction, uint64_t compressed_length,
                                      uint64_t decompressed_length) {
  write_vli(reconstruction.size());
  write_bytes(reconstruction.data(), reconstruction.size());
  write_vli(compressed_length);
  write_vli(decompressed_length);
}

std::vector<uint8_t> read_deflate_header_bytes(uint8_t flag, bool plus_one) {
  if ((flag & record_flag_reconstruction) == 0)
    damaged_container("deflate record without reconstruction data");
  const uint64_t length = read_vli();
  if (length > restore_header_buffer_size) damaged_container("header bytes too long");
  std::vector<uint8_t> header = read_byte_vector(length);
  // Undone before the write, so both the restored output and the returned bytes hold the original
  // header.
  if (plus_one && !header.empty()) header.back() = uint8_t(header.back() - 1);
  layer_write(header.data(), header.size(), level().output);
  return header;
}

DeflateRecordTail read_reconstruction_and_lengths() {
  DeflateRecordTail tail;
  tail.reconstruction = read_byte_vector(read_vli());
  tail.compressed_length = read_vli();
  tail.decompressed_length = read_vli();
  return tail;
}

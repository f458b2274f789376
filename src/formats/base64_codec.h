#pragma once
// MIME Base64 bodies: recognising the announcing header, decoding a body
// while recording its line layout, and re-encoding data into the same
// layout. Nothing here touches the scan state or the container, so the
// codec runs over files, the container layer or memory alike.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/byte_source.h"


// A line's length is stored in one byte, so longer lines cannot be described.
constexpr uint32_t kBase64MaxLineLength = 255;
// Room of the line list; a stored line count above it is a damaged record.
constexpr uint64_t kBase64MaxLines = 65536;
// Decoding stops once the list is this full, leaving room for the last line.
constexpr size_t kBase64LineListStop = 65534;
constexpr size_t kBase64DecodeBlock = 256 * 1024;
constexpr size_t kBase64EncodePiece = 262143;  // a multiple of 3
constexpr uint64_t kBase64NoLimit = UINT64_MAX >> 1;

// Length H from the header line's first byte to the first Base64
// character, or 0 when `b` does not start a Base64 body announcement.
// `available` is the number of readable bytes at `b`.
size_t base64_header_length(const uint8_t* b, size_t available);

enum class Base64DecodeStatus { decoded, rejected, write_failed };

struct Base64Decoded {
  Base64DecodeStatus status = Base64DecodeStatus::rejected;
  std::vector<uint32_t> lines;  // Base64 characters per text line
  uint64_t decoded_length = 0;
};

// Decodes the body that `read` delivers (starting at its first character)
// into `write`, recording every line's length.
Base64Decoded base64_decode_body(const ByteReadFn& read, const ByteWriteFn& write);

// 0: every line as long as the first; 1: all but the last; 2: anything else.
int base64_line_case(const std::vector<uint32_t>& lines);

// The length bytes a record stores for `lines` under `line_case`.
std::vector<uint8_t> base64_line_layout_bytes(const std::vector<uint32_t>& lines, int line_case);

// Rebuilds the line list from a record's count and length bytes. `read_byte`
// returns -1 at the end of its data. Errors name what was wrong.
bool base64_line_list_from_record(int line_case, uint64_t line_count,
                                  const std::function<int()>& read_byte,
                                  std::vector<uint32_t>& lines, std::string& error);

struct Base64Encoded {
  bool write_ok = true;
  uint64_t written = 0;
};

// Writes the Base64 text of at most `input_limit` source bytes, CR LF after
// every line of `lines`, and no more than `output_limit` bytes in total.
Base64Encoded base64_encode_body(const ByteReadFn& read, const ByteWriteFn& write,
                                 const std::vector<uint32_t>& lines, uint64_t input_limit,
                                 uint64_t output_limit);

/*
 * Turns Base64 text found by the scan into a record of its decoded bytes, and rebuilds the text on
 * restore. try_base64 takes the header from the window and decodes the body into working file 1;
 * claim_body then encodes that file again and counts how many leading characters equal the input.
 * Only this equal prefix, E characters long, is claimed, so a body that differs later is still
 * used up to that point. Restore reads the fields in the order write_record puts them.
 */
#include "formats/base64.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "app/counters.h"
#include "app/errors.h"
#include "app/files.h"
#include "app/progress.h"
#include "app/settings.h"
#include "bodyio/block_copy.h"
#include "bodyio/layer.h"
#include "container/record_io.h"
#include "engine/format_attempt.h"
#include "formats/base64_codec.h"
#include "formats/byte_source_layer.h"
#include "formats/record_data.h"
#include "recursion/recurse.h"

namespace {

constexpr uint8_t kBase64Type = 8;
constexpr uint8_t kRecursionFlag = 128;
// Larger than any header the scan can take from its window.
constexpr uint64_t kMaxStoredHeader = 262144;

// Reads at most `limit` bytes from `file`, counting what it delivered.
struct LimitedReader {
  FILE* file;
  uint64_t left;
  size_t operator()(uint8_t* buf, size_t n) {
    // Capping the request keeps the encoder from reading into the record that follows.
    n = static_cast<size_t>(std::min<uint64_t>(n, left));
    size_t got = layer_read(buf, n, file);
    left -= got;
    return got;
  }
};

// Counts how many leading encoder bytes equal the input's bytes from the
// first character after the header; stops the encoder at the first difference.
class PrefixMatcher {
 public:
  explicit PrefixMatcher(FILE* input) : input_(input), block_(512) {}
  bool operator()(const uint8_t* buf, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      // The input running out counts as a difference, so characters beyond its end are never
      // claimed.
      if (at_ == filled_ && !refill()) return false;
      if (block_[at_] != buf[i]) return false;
      ++at_;
      ++equal_;
    }
    return true;
  }
  uint64_t equal() const { return equal_; }

 private:
  bool refill() {
    spinner_step();
    filled_ = layer_read(block_.data(), block_.size(), input_);
    at_ = 0;
    return filled_ > 0;
  }
  FILE* input_;
  std::vector<uint8_t> block_;
  size_t filled_ = 0;
  size_t at_ = 0;
  uint64_t equal_ = 0;
};

struct DecodedBody {
  Base64Decoded decoded;
  int line_case = 0;
  uint64_t encoded_length = 0;  // E
};

// Decodes the body at the current position into working file 1.
bool decode_into_working_file(DecodedBody& body) {
  LevelState& lvl = level();
  const std::string& data_file = lvl.names.working[1];
  // Removes what an earlier attempt left, so its bytes cannot be taken for this body's.
  std::remove(data_file.c_str());
  LazyFile out(data_file);
  std::fseek(lvl.input, long(scan().position), SEEK_SET);
  body.decoded = base64_decode_body(layer_reader(lvl.input), lazy_layer_writer(out));
  const bool decoded = body.decoded.status == Base64DecodeStatus::decoded;
  // Makes sure the file exists even if nothing was written, because reproduced_length treats a
  // file it cannot open as an error.
  if (decoded) out.open();
  return decoded;
}

// Re-encodes working file 1 with the recorded layout and measures E.
uint64_t reproduced_length(const std::vector<uint32_t>& lines) {
  LevelState& lvl = level();
  FILE* data = std::fopen(lvl.names.working[1].c_str(), "rb");
  if (!data) error_exit(4);
  std::fseek(lvl.input, long(scan().position), SEEK_SET);
  PrefixMatcher matcher(lvl.input);
  // No limits are needed: the matcher stops the encoder at the first difference, or the data ends.
  // The matcher is passed by reference so that its count can be read afterwards.
  base64_encode_body(layer_reader(data), std::ref(matcher), lines, kBase64NoLimit, kBase64NoLimit);
  std::fclose(data);
  return matcher.equal();
}

void write_record(const std::vector<uint8_t>& header, const DecodedBody& body, const NestedScan& nested) {
  // Bit 0 marks a stream record, bits 2 and 3 hold the line case and bit 7 recursion. Line case 2
  // with a nested body gives 1 + 8 + 128 = 137, and restore gets back (137 >> 2) & 3 = 2.
  write_byte(static_cast<uint8_t>(1 + 4 * body.line_case + (nested.found ? kRecursionFlag : 0)));
  write_byte(kBase64Type);
  write_vli(header.size());
  std::vector<uint8_t> stored = header;
  // The first byte is stored one lower, 'C' as 'B', so the stored header does not match the Base64
  // signature itself; restore_base64 adds the one back. The header is never empty here, as
  // try_base64 gives up on length 0.
  stored[0] = static_cast<uint8_t>(stored[0] - 1);
  write_bytes(stored.data(), stored.size());
  write_vli(body.decoded.lines.size());
  std::vector<uint8_t> layout = base64_line_layout_bytes(body.decoded.lines, body.line_case);
  write_bytes(layout.data(), layout.size());
  write_vli(body.decoded.decoded_length);
  write_vli(body.encoded_length);
  write_record_data(nested, body.decoded.decoded_length);
}

// The second half of the stream step: verify, then claim.
bool claim_body(const std::vector<uint8_t>& header, int64_t header_start, DecodedBody& body) {
  const bool verbose = settings().Verbose;
  body.line_case = base64_line_case(body.decoded.lines);
  counters().count_detected(StreamKind::base64);
  if (verbose) {
    std::printf("(%.2f%%) ", verbose_percentage(header_start));
    std::printf("Possible Base64-Stream (line_case %i, line_count %zu) found at position %" PRIi64 "\n",
                body.line_case, body.decoded.lines.size(), header_start);
    std::printf("Can be decoded to %" PRIu64 " bytes\n", body.decoded.decoded_length);
  }
  body.encoded_length = reproduced_length(body.decoded.lines);
  // Rejecting here is still free of side effects on the output, so header and body stay in the
  // uncompressed run.
  if (body.encoded_length <= settings().Minimal_Size) {
    if (verbose) std::printf("No match\n");
    return false;
  }
  counters().count_recompressed(StreamKind::base64);
  if (verbose) std::printf("Match: encoded to %" PRIu64 " bytes\n", body.encoded_length);
  begin_stream_record();
  // Runs before the record is written, because the flag byte depends on whether the nested scan
  // found anything.
  NestedScan nested = recurse_scan(body.encoded_length, body.decoded.decoded_length);
  write_record(header, body, nested);
  // The position already stands on the first body character. With a 40-byte header at 1000 and E =
  // 500, it moves from 1040 to 1539, the last character claimed.
  advance_scan(int64_t(body.encoded_length) - 1);
  return true;
}

// Encodes the record's data into the output, E bytes exactly.
void encode_into_output(const ByteReadFn& data, const std::vector<uint32_t>& lines, uint64_t input_limit,
                        uint64_t encoded_length) {
  Base64Encoded r = base64_encode_body(data, layer_writer(level().output), lines, input_limit, encoded_length);
  // Too little data would leave the output short of E characters, so the written count is checked.
  if (r.written != encoded_length) damaged_container("Base64 data does not give the recorded text length");
}

}  // namespace

bool try_base64() {
  LevelState& lvl = level();
  ScanState& s = scan();
  // Bounded by both the input's end and the window's end, so leftover bytes behind the input are
  // not parsed as header.
  int64_t available = std::min<int64_t>(lvl.input_size - s.position, scan_window_size - s.window_offset);
  size_t h = base64_header_length(window_here(), size_t(std::max<int64_t>(available, 0)));
  if (h == 0) return false;
  std::vector<uint8_t> header(window_here(), window_here() + h);
  const int64_t header_start = s.position;
  // Moves to the body, where decoding starts; on failure try_formats puts the position back.
  advance_scan(int64_t(h));
  DecodedBody body;
  if (!decode_into_working_file(body)) return false;
  return claim_body(header, header_start, body);
}

bool restore_base64(uint8_t flag_byte) {
  LevelState& lvl = level();
  const bool verbose = settings().Verbose;
  if (verbose) std::printf("Decompressed data - Base64\n");
  const int line_case = (flag_byte >> 2) & 3;
  uint64_t header_length = read_vli();
  // Zero is refused because the first byte is changed below, and the upper bound keeps a damaged
  // length from causing a huge allocation.
  if (header_length == 0 || header_length > kMaxStoredHeader)
    damaged_container("Base64 header length out of range");
  if (verbose) std::printf("Base64 header length: %i\n", int(header_length));
  std::vector<uint8_t> header = read_byte_vector(header_length);
  header[0] = static_cast<uint8_t>(header[0] + 1);
  write_from_memory(lvl.output, header.data(), header.size());

  uint64_t line_count = read_vli();
  std::vector<uint32_t> lines;
  std::string error;
  auto next_byte = [] {
    uint8_t b = 0;
    // End of input becomes -1, which no byte value from 0 to 255 can equal.
    return try_read_byte(b) ? int(b) : -1;
  };
  if (!base64_line_list_from_record(line_case, line_count, next_byte, lines, error))
    damaged_container(error.c_str());
  uint64_t decoded_length = read_vli();
  uint64_t encoded_length = read_vli();
  if (flag_byte & kRecursionFlag) {
    uint64_t nested_length = read_vli();
    if (verbose) std::printf("Recursion data length: %" PRIu64 "\n", nested_length);
    NestedRestore nested = recurse_restore(nested_length);
    // The nested file holds just this data, so its end is the input limit and only the output
    // length is bounded.
    encode_into_output(layer_reader(nested.file), lines, kBase64NoLimit, encoded_length);
    std::fclose(nested.file);
    std::remove(nested.path.c_str());
    return true;
  }
  if (verbose)
    std::printf("Encoded length: %" PRIu64 " - decoded length: %" PRIu64 "\n", encoded_length, decoded_length);
  LimitedReader data{lvl.input, decoded_length};
  // Passed by reference, because with a copy data.left would stay at its start value and the loop
  // below would skip too much.
  encode_into_output(std::ref(data), lines, decoded_length, encoded_length);
  // The encoder may stop before the data ends; the next record starts after it.
  std::vector<uint8_t> skip(65536);
  // E can cover less than the whole decoded body: with 3000 bytes stored and 2400 read by the
  // encoder, 600 are skipped here.
  while (data.left > 0) {
    if (data(skip.data(), skip.size()) == 0) damaged_container("Base64 data cut off");
  }
  return true;
}

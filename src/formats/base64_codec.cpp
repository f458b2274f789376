/*
 * Turns Base64 text into bytes while noting how many characters each line held, and writes the
 * same text again from those bytes and that list. Decoding feeds characters into a state that is
 * flushed four values at a time. The line list is then classified and packed into a few length
 * bytes, which the record reader expands again for the encoder. Padding characters are not kept:
 * line lengths leave them out, and encoding stops where the list ends.
 */
#include "formats/base64_codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHeaderLine[] = "content-transfer-encoding: base64";
constexpr size_t kHeaderLineLength = sizeof(kHeaderLine) - 1;  // 33
// The blank line after the header lines must start within the scan look-ahead.
constexpr size_t kLastBlankLineStart = 4093;

// 6-bit value of each alphabet character, -1 for every other byte.
const std::array<int8_t, 256>& decode_table() {
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  return table;
}

uint8_t ascii_lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

// Decoder state carried across groups and blocks.
struct DecodeState {
  std::array<uint8_t, 8> pending{};  // up to 3 left over + 4 new + padding
  size_t pending_count = 0;
  uint32_t line_length = 0;
  int cr_count = 0;
  bool done = false;
  bool stop_after_group = false;
  bool rejected = false;
};

// One character of the body; may end or reject the decoding.
void decode_char(uint8_t c, DecodeState& s, std::vector<uint32_t>& lines) {
  int v = decode_table()[c];
  if (v >= 0) {
    s.pending[s.pending_count++] = static_cast<uint8_t>(v);
    s.cr_count = 0;
    // Such a line could never be stored, so the candidate is lost anyway.
    if (++s.line_length > kBase64MaxLineLength) s.rejected = s.done = true;
    return;
  }
  // CR alone ends a line. Leaving cr_count untouched here lets CR LF CR count as two CRs in a row,
  // which marks an empty line and ends the body.
  if (c == '\n') return;
  if (c == '\r') {
    if (++s.cr_count == 2) {
      s.done = true;
      return;
    }
    lines.push_back(s.line_length);
    s.line_length = 0;
    // The rest of this group of four is still decoded and can add at most two more lines, which
    // fits kBase64MaxLines (65534 + 2 = 65536).
    if (lines.size() == kBase64LineListStop) s.stop_after_group = true;
    return;
  }
  // Any other byte ends the body, and its line is recorded without it: a last line "TQ==" gets
  // length 2.
  lines.push_back(s.line_length);
  s.done = true;
  // Zeros complete the group so that flush_pending can emit it: "TQ==" decodes to 4D 00 00. The
  // encoder turns these into "TQAA", and the recorded length 2 cuts that back to "TQ".
  if (c == '=') {
    while (s.pending_count % 4 != 0) s.pending[s.pending_count++] = 0;
  } else if (c != '-') {
    s.rejected = true;
  }
}

// Packs each full group of four 6-bit values into three bytes and moves up to three leftovers to
// the front. Line breaks take up places among the input characters, so a Base64 group can straddle
// two calls.
void flush_pending(DecodeState& s, std::vector<uint8_t>& out) {
  size_t i = 0;
  for (; i + 4 <= s.pending_count; i += 4) {
    uint8_t w = s.pending[i], x = s.pending[i + 1], y = s.pending[i + 2], z = s.pending[i + 3];
    out.push_back(static_cast<uint8_t>(w * 4 + x / 16));
    out.push_back(static_cast<uint8_t>((x % 16) * 16 + y / 4));
    out.push_back(static_cast<uint8_t>((y % 4) * 64 + z));
  }
  size_t rest = s.pending_count - i;
  std::memmove(s.pending.data(), s.pending.data() + i, rest);
  s.pending_count = rest;
}

// Collects encoder output and hands it on in large pieces, never beyond the limit.
class LimitedSink {
 public:
  LimitedSink(const ByteWriteFn& write, uint64_t limit) : write_(write), limit_(limit) {
    buf_.reserve(kBufferSize);
  }
  bool full() const { return written_ >= limit_ || !ok_; }
  void put(uint8_t c) {
    if (written_ >= limit_) return;
    buf_.push_back(c);
    ++written_;
    if (buf_.size() >= kBufferSize) flush();
  }
  void flush() {
    // written_ counts bytes as they enter the buffer, so it matches the output only after a flush
    // that succeeded.
    if (!buf_.empty() && ok_) ok_ = write_(buf_.data(), buf_.size());
    buf_.clear();
  }
  bool ok() const { return ok_; }
  uint64_t written() const { return written_; }

 private:
  static constexpr size_t kBufferSize = 256 * 1024;
  const ByteWriteFn& write_;
  uint64_t limit_;
  uint64_t written_ = 0;
  bool ok_ = true;
  std::vector<uint8_t> buf_;
};

}  // namespace

size_t base64_header_length(const uint8_t* b, size_t available) {
  if (available < kHeaderLineLength + 4) return 0;
  // A cheap test before the full comparison. It wants these four letters in lower case, although
  // the loop below ignores case.
  if (std::memcmp(b + 1, "onte", 4) != 0) return 0;
  for (size_t i = 0; i < kHeaderLineLength; ++i) {
    if (ascii_lower(b[i]) != static_cast<uint8_t>(kHeaderLine[i])) return 0;
  }
  size_t h = 0;
  // Other header lines may stand in between. With the blank line right after the 33 characters, i
  // = 33 matches and h becomes 37.
  for (size_t i = kHeaderLineLength; i <= kLastBlankLineStart && i + 3 < available; ++i) {
    if (b[i] == '\r' && b[i + 1] == '\n' && b[i + 2] == '\r' && b[i + 3] == '\n') {
      h = i + 4;
      break;
    }
  }
  // Further empty lines are skipped too, so that the decoder does not take them for lines of the
  // body.
  if (h == 0) return 0;
  while (h + 1 < available && b[h] == '\r' && b[h + 1] == '\n') h += 2;
  return h;
}

Base64Decoded base64_decode_body(const ByteReadFn& read, const ByteWriteFn& write) {
  Base64Decoded result;
  DecodeState s;
  // Most candidates are refused within their first line: read small pieces
  // first (multiples of four, so no group straddles two) and grow them for
  // real bodies.
  std::unique_ptr<uint8_t[]> block(new uint8_t[kBase64DecodeBlock]);
  size_t piece = 4096;
  std::vector<uint8_t> out;
  out.reserve(kBase64DecodeBlock);
  while (!s.done) {
    size_t len = read_full_from(read, block.get(), piece);
    if (len < 4) break;
    size_t examined = len - len % 4;
    for (size_t g = 0; g < examined && !s.done; g += 4) {
      for (size_t k = 0; k < 4 && !s.done; ++k) decode_char(block[g + k], s, result.lines);
      // Earlier pieces may already have gone to write, so the caller must discard that output when
      // the status is rejected.
      if (s.rejected) return Base64Decoded{};
      flush_pending(s, out);
      if (s.stop_after_group) s.done = true;
    }
    if (!out.empty() && !write(out.data(), out.size())) {
      result.status = Base64DecodeStatus::write_failed;
      return result;
    }
    result.decoded_length += out.size();
    out.clear();
    if (len < piece) break;
    piece = std::min(piece * 2, kBase64DecodeBlock);
  }
  // No line end was seen, so there is no layout to store.
  if (result.lines.empty()) return Base64Decoded{};
  result.status = Base64DecodeStatus::decoded;
  return result;
}

// The loop leaves out the last line, which alone separates case 1 from case 0: {76, 76, 40} gives
// 1, {76, 40, 76} gives 2 and {76} gives 0.
int base64_line_case(const std::vector<uint32_t>& lines) {
  if (lines.empty()) return 0;
  const uint32_t first = lines.front();
  size_t n = lines.size();
  for (size_t i = 1; i + 1 < n; ++i) {
    if (lines[i] != first) return 2;
  }
  return (n > 1 && lines.back() != first) ? 1 : 0;
}

// {76, 76, 40} under case 1 becomes the two bytes 76 and 40. The casts lose nothing because
// decoding rejects lines over 255.
std::vector<uint8_t> base64_line_layout_bytes(const std::vector<uint32_t>& lines, int line_case) {
  std::vector<uint8_t> bytes;
  if (lines.empty()) return bytes;
  if (line_case == 2) {
    for (uint32_t len : lines) bytes.push_back(static_cast<uint8_t>(len));
    return bytes;
  }
  bytes.push_back(static_cast<uint8_t>(lines.front()));
  if (line_case == 1) bytes.push_back(static_cast<uint8_t>(lines.back()));
  return bytes;
}

bool base64_line_list_from_record(int line_case, uint64_t line_count,
                                  const std::function<int()>& read_byte,
                                  std::vector<uint32_t>& lines, std::string& error) {
  if (line_case < 0 || line_case > 2) {
    error = "Base64 record has an unknown line case " + std::to_string(line_case);
    return false;
  }
  // Checked before the list is allocated, so a damaged count cannot ask for huge memory.
  if (line_count == 0 || line_count > kBase64MaxLines) {
    error = "Base64 record has an impossible line count " + std::to_string(line_count);
    return false;
  }
  lines.assign(static_cast<size_t>(line_count), 0);
  size_t stored = line_case == 2 ? lines.size() : static_cast<size_t>(line_case) + 1;
  std::vector<uint32_t> bytes;
  for (size_t i = 0; i < stored; ++i) {
    int b = read_byte();
    if (b < 0) {
      error = "Base64 record ends inside its line lengths";
      return false;
    }
    bytes.push_back(static_cast<uint32_t>(b));
  }
  if (line_case == 2) {
    lines = std::move(bytes);
    return true;
  }
  std::fill(lines.begin(), lines.end(), bytes[0]);
  if (line_case == 1) lines.back() = bytes[1];
  return true;
}

Base64Encoded base64_encode_body(const ByteReadFn& read, const ByteWriteFn& write,
                                 const std::vector<uint32_t>& lines, uint64_t input_limit,
                                 uint64_t output_limit) {
  LimitedSink sink(write, output_limit);
  // Two spare bytes take the zeros that fill up a last group of three.
  std::vector<uint8_t> piece(kBase64EncodePiece + 2);
  uint64_t consumed = 0;
  size_t line = 0;
  uint32_t in_line = 0;
  // Emits one character and the line break its line may end with; false once all lines are done.
  auto emit = [&](uint8_t c) {
    sink.put(c);
    // lines[line] must exist here, so the loops test more before each call.
    if (++in_line == lines[line]) {
      sink.put('\r');
      sink.put('\n');
      in_line = 0;
      ++line;
    }
    return line < lines.size();
  };
  bool more = !lines.empty();
  while (more && consumed < input_limit && !sink.full()) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kBase64EncodePiece, input_limit - consumed));
    size_t got = read_full_from(read, piece.data(), want);
    if (got == 0) break;
    consumed += got;
    // A full piece is a multiple of 3, so zeros are added only at the end of the data, never
    // between two pieces.
    size_t padded = got;
    while (padded % 3 != 0) piece[padded++] = 0;
    for (size_t i = 0; i < padded && more && !sink.full(); i += 3) {
      uint8_t b0 = piece[i], b1 = piece[i + 1], b2 = piece[i + 2];
      const uint8_t chars[4] = {static_cast<uint8_t>(kAlphabet[b0 / 4]),
                                static_cast<uint8_t>(kAlphabet[(b0 % 4) * 16 + b1 / 16]),
                                static_cast<uint8_t>(kAlphabet[(b1 % 16) * 4 + b2 / 64]),
                                static_cast<uint8_t>(kAlphabet[b2 % 64])};
      for (int k = 0; k < 4 && more; ++k) more = emit(chars[k]);
    }
    if (got < want) break;
  }
  sink.flush();
  return Base64Encoded{sink.ok(), sink.written()};
}

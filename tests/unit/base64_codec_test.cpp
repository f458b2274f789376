/*
 * Checks Base64 body decoding, encoding, header recognition and line length lists, using an
 * independent encoder for the input. The central path is run_round_trip(): it decodes a body into
 * data and line lengths, encodes them again, measures how much of the body comes back, packs and
 * unpacks the line list, and rebuilds that prefix. The body tests feed it text with known line
 * lengths and compare the measured prefix and the rebuilt bytes. Other tests call the single
 * functions directly to pin down limits and refusals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/base64_codec.h"
#include "memory_byte_io.h"

namespace {

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Standard Base64 with "=" padding, as mail programs write it.
std::string reference_base64(const Bytes& data) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes become four characters: "ABC" is 0x414243, whose 6-bit groups 16, 20, 9 and 3 give
  // "QUJD". One leftover byte ends in "==", two in "=".
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t v = data[i] << 16;
    if (i + 1 < data.size()) v |= data[i + 1] << 8;
    if (i + 2 < data.size()) v |= data[i + 2];
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += i + 1 < data.size() ? a[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? a[v & 63] : '=';
  }
  return out;
}

// Splits Base64 text into lines of the given lengths (the last length repeats).
std::string layout(const std::string& text, const std::vector<size_t>& lengths, const std::string& eol) {
  std::string out;
  size_t pos = 0, i = 0;
  while (pos < text.size()) {
    // The index stops at the last entry, so lengths must not be empty and its last value must not
    // be 0, or pos would never reach the end.
    size_t len = lengths[std::min(i++, lengths.size() - 1)];
    out += text.substr(pos, len) + eol;
    pos += len;
  }
  return out;
}

Bytes pseudo_random(size_t n, uint32_t seed) {
  Bytes b(n);
  for (auto& c : b) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes on every run. The output starts at
    // bit 16 because the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// What the scan does with a body: decode, re-encode without limits, count
// the equal prefix. Then what the restore does with the record's fields.
struct RoundTrip {
  Base64Decoded decoded;
  Bytes data;
  // Stays -1 for a rejected body, since run_round_trip() returns before it picks a case.
  int line_case = -1;
  // Length of the body prefix that re-encoding reproduces, line breaks included.
  uint64_t encoded_length = 0;
  Bytes restored;
};

RoundTrip run_round_trip(const Bytes& body) {
  RoundTrip rt;
  MemoryReader in{body};
  rt.decoded = base64_decode_body(std::ref(in), append_to(rt.data));
  if (rt.decoded.status != Base64DecodeStatus::decoded) return rt;
  rt.line_case = base64_line_case(rt.decoded.lines);
  Bytes encoded;
  MemoryReader data_in{rt.data};
  // Without limits the encoder shows how far it can follow the body. The rebuild at the end gets
  // the data size and the measured prefix as limits instead, and so must stop at the same byte.
  base64_encode_body(std::ref(data_in), append_to(encoded), rt.decoded.lines, kBase64NoLimit, kBase64NoLimit);
  while (rt.encoded_length < encoded.size() && rt.encoded_length < body.size() &&
         encoded[rt.encoded_length] == body[rt.encoded_length])
    ++rt.encoded_length;

  // The list goes through its stored form and back, so a loss in packing shows up in the restored
  // bytes.
  Bytes stored = base64_line_layout_bytes(rt.decoded.lines, rt.line_case);
  size_t at = 0;
  std::vector<uint32_t> lines;
  std::string error;
  // The byte source answers -1 once the stored bytes are used up; the reader has to treat that as
  // a truncated list.
  EXPECT_TRUE(base64_line_list_from_record(
      rt.line_case, rt.decoded.lines.size(), [&] { return at < stored.size() ? stored[at++] : -1; }, lines, error))
      << error;
  MemoryReader record_data{rt.data};
  base64_encode_body(std::ref(record_data), append_to(rt.restored), lines, rt.data.size(), rt.encoded_length);
  return rt;
}

struct BodyCase {
  const char* name;
  std::string body;
  // 0 means one length for all lines, 1 one length plus a different last one, 2 a separate length
  // for each line.
  int line_case;
  size_t line_count;
  // Counts only the characters before any "=".
  uint32_t last_line;
  std::string expected_rest;  // body bytes after the reproduced prefix, "" = none
};

std::vector<BodyCase> body_cases() {
  std::vector<BodyCase> cases;
  std::string full = reference_base64(pseudo_random(5700, 1));  // 7600 chars, 100 lines of 76
  // The final blank line has no entry in the list, so its CR LF is left over as the rest.
  cases.push_back({"crlf_76_blank_line", layout(full, {76}, "\r\n") + "\r\n", 0, 100, 76, "\r\n"});

  std::string padded = reference_base64(pseudo_random(57 * 99 + 28, 2));  // last line "...==" of 40
  // 57 * 99 + 28 bytes fill 99 lines; the last 28 bytes make 40 characters, two of them "=". The
  // line is therefore recorded as 38, and the reproduced prefix ends before the "==".
  cases.push_back({"short_last_line_padding", layout(padded, {76}, "\r\n") + "\r\n", 1, 100, 38,
                   "==\r\n\r\n"});

  // The boundary's first "-" ends decoding at the start of a new line. That line is recorded with
  // length 0, which makes 101 lines and a last length unlike the others, hence case 1.
  cases.push_back({"boundary_after_body", layout(full, {76}, "\r\n") + "--frontier--\r\n", 1, 101, 0,
                   "--frontier--\r\n"});

  std::string varying = reference_base64(pseudo_random(600, 3));
  // 600 bytes give 800 characters: the first four lines take 252, seven lines of 76 take 532, and
  // 16 remain for the twelfth line.
  cases.push_back({"varying_lengths", layout(varying, {64, 72, 76, 40, 76}, "\r\n") + "\r\n", 2,
                   12, 16, "\r\n"});

  // LF bytes are skipped, so the 160 characters form one line; the encoder's
  // CR LF after them differs from the input's first LF.
  std::string short_lf = layout(reference_base64(pseudo_random(120, 4)), {76}, "\n") + "--b\n";
  cases.push_back({"lf_only_short", short_lf, 0, 1, 160, short_lf.substr(76)});
  return cases;
}

TEST(Base64Body, EdgeCasesRoundTripAsRecorded) {
  for (const BodyCase& c : body_cases()) {
    SCOPED_TRACE(c.name);
    Bytes body = to_bytes(c.body);
    RoundTrip rt = run_round_trip(body);
    ASSERT_EQ(rt.decoded.status, Base64DecodeStatus::decoded);
    EXPECT_EQ(rt.line_case, c.line_case);
    EXPECT_EQ(rt.decoded.lines.size(), c.line_count);
    EXPECT_EQ(rt.decoded.lines.back(), c.last_line);
    EXPECT_EQ(rt.decoded.decoded_length, rt.data.size());
    // Stops the test on a mismatch, because the lines below use encoded_length as an offset into
    // the body.
    ASSERT_EQ(rt.encoded_length, body.size() - c.expected_rest.size());
    EXPECT_EQ(std::string(body.begin() + rt.encoded_length, body.end()), c.expected_rest);
    EXPECT_EQ(rt.restored, Bytes(body.begin(), body.begin() + rt.encoded_length));
  }
}

TEST(Base64Body, PaddedLastLineDecodesItsBytes) {
  // 172 bytes leave one byte after the last full group, so the fourth line is four characters
  // long, two of them "=".
  Bytes original = pseudo_random(57 * 3 + 1, 5);
  Bytes body = to_bytes(layout(reference_base64(original), {76}, "\r\n") + "\r\n");
  RoundTrip rt = run_round_trip(body);
  ASSERT_EQ(rt.decoded.status, Base64DecodeStatus::decoded);
  // The "=" characters decode as zero values, so the data holds the original plus filler.
  ASSERT_GE(rt.data.size(), original.size());
  EXPECT_EQ(Bytes(rt.data.begin(), rt.data.begin() + original.size()), original);
}

// A body is refused for a line above 255 characters, a character that neither belongs to Base64
// nor ends a body, or the lack of any complete line. Since LF is skipped, the 400 characters in
// "lf_only_long" count as a single line.
TEST(Base64Body, RejectedBodies) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"line_of_256", std::string(256, 'A') + "\r\n\r\n"},
      {"lf_only_long", layout(std::string(400, 'Q'), {76}, "\n") + "--b\n"},
      {"foreign_character", "QUJD\r\nQU*D\r\n"},
      {"no_complete_line", "QUJD"},
      {"empty_body", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body = to_bytes(c.body);
    Bytes out;
    MemoryReader in{body};
    EXPECT_EQ(base64_decode_body(std::ref(in), append_to(out)).status, Base64DecodeStatus::rejected);
  }
}

TEST(Base64Body, LineOf255IsKept) {
  // The line has 256 characters, but the "=" is not counted: 252 + 3 = 255, the longest length
  // accepted.
  Bytes body = to_bytes(std::string(252, 'A') + "QUI=\r\n");
  RoundTrip rt = run_round_trip(body);
  ASSERT_EQ(rt.decoded.status, Base64DecodeStatus::decoded);
  EXPECT_EQ(rt.decoded.lines, std::vector<uint32_t>{255});
}

TEST(Base64Body, BodyAcrossDecodeBlocksAndAtEndOfInput) {
  // Longer than one 256 KiB block; ends at the input's end in the middle of a line.
  std::string text = reference_base64(pseudo_random(300000, 6));
  std::string laid = layout(text, {76}, "\r\n");
  // Removes the last line of 12 characters with its CR LF, then the CR LF and 14 characters of the
  // line before. The input thus ends after 62 characters of a line without a break, and that line
  // must not enter the list, or the case would no longer be 0.
  laid.resize(laid.size() - 30);
  Bytes body = to_bytes(laid);
  RoundTrip rt = run_round_trip(body);
  ASSERT_EQ(rt.decoded.status, Base64DecodeStatus::decoded);
  EXPECT_EQ(rt.line_case, 0);
  EXPECT_EQ(rt.restored, Bytes(body.begin(), body.begin() + rt.encoded_length));
  // Everything up to the last complete line's CR LF is reproduced.
  size_t last_break = laid.rfind("\r\n") + 2;
  EXPECT_EQ(rt.encoded_length, last_break);
}

TEST(Base64Body, LineListStopsBeforeItOverflows) {
  std::string line = "QUJD\r\n";
  std::string body_text;
  for (int i = 0; i < 70000; ++i) body_text += line;
  Bytes body = to_bytes(body_text);
  RoundTrip rt = run_round_trip(body);
  ASSERT_EQ(rt.decoded.status, Base64DecodeStatus::decoded);
  // Decoding stops early instead of failing: the 70000 lines are cut to a count between the stop
  // mark and the maximum, and the body up to there stays usable.
  EXPECT_LE(rt.decoded.lines.size(), kBase64MaxLines);
  EXPECT_GE(rt.decoded.lines.size(), kBase64LineListStop);
  EXPECT_EQ(rt.restored, Bytes(body.begin(), body.begin() + rt.encoded_length));
  // Each line takes 6 bytes with its CR LF; one line of slack is allowed at the point where the
  // list stops.
  EXPECT_GE(rt.encoded_length, kBase64LineListStop * line.size() - line.size());
}

TEST(Base64Encoder, OutputLimitCutsAnywhere) {
  Bytes data = pseudo_random(300, 7);
  std::vector<uint32_t> lines(6, 76);
  // 300 bytes make 400 characters: five full lines with a break each and 20 characters without
  // one, 410 bytes in total. Limit 77 cuts between CR and LF, and limit 1000 lies beyond the end.
  for (uint64_t limit : {0, 1, 76, 77, 78, 200, 1000}) {
    SCOPED_TRACE(limit);
    Bytes out;
    MemoryReader in{data};
    Base64Encoded r = base64_encode_body(std::ref(in), append_to(out), lines, kBase64NoLimit, limit);
    EXPECT_EQ(out.size(), std::min<uint64_t>(limit, 400 + 2 * 5));
    EXPECT_EQ(r.written, out.size());
  }
}

TEST(Base64Header, Recognition) {
  struct Case {
    const char* name;
    std::string text;
    // Offset of the first body byte, 0 if no header is recognized. The field is 33 characters, so
    // one CR LF pair after it and a blank line give 37.
    size_t header_length;
  } cases[] = {
      {"lower_case", "content-transfer-encoding: base64\r\n\r\nQUJD", 37},
      {"title_case", "Content-Transfer-Encoding: BASE64\r\n\r\nQUJD", 37},
      {"capitals", "CONTENT-TRANSFER-ENCODING: BASE64\r\n\r\nQUJD", 0},
      {"other_lines_between", "content-transfer-encoding: base64\r\nContent-Disposition: x\r\n\r\nQUJD", 61},
      {"extra_blank_lines", "content-transfer-encoding: base64\r\n\r\n\r\n\r\nQUJD", 41},
      {"quoted_printable", "content-transfer-encoding: quoted-printable\r\n\r\nQUJD", 0},
      {"lf_only", "content-transfer-encoding: base64\n\nQUJD", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base64_header_length(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()),
              c.header_length);
  }
}

TEST(Base64Header, BlankLineMustStartWithinLookAhead) {
  // The field line takes 35 bytes, so the two fillers put the line break before the blank line at
  // offsets 4093 and 4094; only the first is still found.
  for (size_t filler : {4093 - 35, 4093 - 34}) {
    std::string text = "content-transfer-encoding: base64\r\n" + std::string(filler, 'x') + "\r\n\r\nQUJD";
    size_t h = base64_header_length(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    SCOPED_TRACE(filler);
    EXPECT_EQ(h, filler == 4093 - 35 ? text.size() - 4 : 0u);
  }
  // Blank lines running to the end of the readable bytes stay inside them.
  std::string text = "content-transfer-encoding: base64\r\n\r\n\r\n\r";
  // Three CR LF pairs after the 33 characters make 39; the lone CR at the end is not counted as a
  // line break.
  EXPECT_EQ(base64_header_length(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 39u);
}

TEST(Base64Record, HostileLineLists) {
  struct Case {
    const char* name;
    int line_case;
    uint64_t count;
    // Case 0 needs one byte, case 1 two and case 2 one per line. "too_many_lines" supplies enough
    // bytes, so that only its count can be the reason for the refusal.
    Bytes stored;
    bool ok;
  } cases[] = {
      {"case_0", 0, 5, {76}, true},
      {"case_1", 1, 5, {76, 20}, true},
      {"case_2", 2, 3, {1, 2, 3}, true},
      {"unknown_case", 3, 3, {1, 2, 3}, false},
      {"zero_lines", 0, 0, {76}, false},
      {"too_many_lines", 2, kBase64MaxLines + 1, Bytes(kBase64MaxLines + 1, 76), false},
      {"huge_count", 0, UINT64_MAX, {76}, false},
      {"truncated_lengths", 2, 4, {1, 2, 3}, false},
      {"truncated_case_1", 1, 4, {1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t at = 0;
    std::vector<uint32_t> lines;
    std::string error;
    bool ok = base64_line_list_from_record(
        c.line_case, c.count, [&] { return at < c.stored.size() ? c.stored[at++] : -1; }, lines, error);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(lines.size(), c.count);
      // Whatever the case, the last stored byte is the length of the last line.
      EXPECT_EQ(lines.back(), c.stored.back());
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace

namespace {

// Bodies of random shape: whatever the decoder makes of them, the record's
// fields must rebuild exactly the prefix the scan measured.
TEST(Base64Body, RandomBodiesRestoreTheirMeasuredPrefix) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    const uint32_t width = 1 + next(90);
    const uint32_t lines = 1 + next(40);
    for (uint32_t l = 0; l < lines; ++l) {
      // About one line in eight gets a random length from 0 to width, so that lists of unequal
      // lengths occur too.
      uint32_t len = next(8) == 0 ? next(width + 1) : width;
      for (uint32_t i = 0; i < len; ++i) text += alphabet[next(64)];
      // Repeated entries raise the odds of CR LF; a lone LF or CR joins or breaks lines in ways
      // the decoder must cope with.
      const char* breaks[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "\r\n\r\n"};
      text += breaks[next(6)];
    }
    const char* tails[] = {"", "=", "==\r\n", "--b--\r\n", "\r\n", "*"};
    text += tails[next(6)];
    Bytes body = to_bytes(text);
    RoundTrip rt = run_round_trip(body);
    // A refusal is a valid outcome here; only an accepted body has a prefix to rebuild.
    if (rt.decoded.status != Base64DecodeStatus::decoded) continue;
    ASSERT_LE(rt.encoded_length, body.size());
    ASSERT_EQ(rt.restored, Bytes(body.begin(), body.begin() + rt.encoded_length));
  }
}

}  // namespace

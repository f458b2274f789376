// Base64 bodies of mails end to end: attachments are claimed with their line
// layout (and unpacked further when they hold streams), LF-only mails pass
// through unchanged, and forged records fail cleanly.
#include "base64_bzip2_fixtures.h"

namespace {

using b64bz2::bz2;
using b64bz2::container_header;
using b64bz2::Tarnelized;
using b64bz2::vli;

// Standard Base64 with "=" padding in lines of `width`, as mail programs write it.
Bytes base64_lines(const Bytes& data, size_t width, const std::string& eol) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < data.size(); i += 3) {
    // Three bytes form a 24-bit group that is cut into four 6-bit indexes. Missing bytes count as
    // zero bits and their characters become "=": one leftover byte gives two characters and "==",
    // two give three characters and one "=".
    uint32_t v = uint32_t(uint8_t(data[i])) << 16;
    if (i + 1 < data.size()) v |= uint32_t(uint8_t(data[i + 1])) << 8;
    if (i + 2 < data.size()) v |= uint8_t(data[i + 2]);
    text += a[(v >> 18) & 63];
    text += a[(v >> 12) & 63];
    text += i + 1 < data.size() ? a[(v >> 6) & 63] : '=';
    text += i + 2 < data.size() ? a[v & 63] : '=';
  }
  Bytes out;
  // The width counts characters without the line end. A short last line gets its line end too, and
  // empty data gives no line at all.
  for (size_t at = 0; at < text.size(); at += width) out += text.substr(at, width) + eol;
  return out;
}

struct Attachment {
  std::string name;
  Bytes data;
};

// Each attachment's Base64 lines are followed directly by the next boundary, with no blank line
// between, and the line counts in LineLayouts depend on that.
Bytes mail(const std::vector<Attachment>& attachments, const std::string& eol, size_t width = 76) {
  Bytes m = "From: sender@example.org" + eol + "To: reader@example.org" + eol + "Subject: files" + eol +
            "MIME-Version: 1.0" + eol + "Content-Type: multipart/mixed; boundary=\"b0und\"" + eol + eol +
            "--b0und" + eol + "Content-Type: text/plain" + eol + eol + "The files." + eol;
  for (const Attachment& a : attachments) {
    m += "--b0und" + eol + "Content-Type: application/octet-stream" + eol +
         "Content-Transfer-Encoding: base64" + eol + "Content-Disposition: attachment; filename=\"" + a.name +
         "\"" + eol + eol + base64_lines(a.data, width, eol);
  }
  return m + "--b0und--" + eol;
}

Tarnelized tarnelize(const Sandbox& box, const Bytes& input, const std::string& ini) {
  return b64bz2::tarnelize(box, input, ini, "in.eml", "in");
}

RunResult expect_restores(const Sandbox& box, const Bytes& input) {
  return b64bz2::expect_restores(box, input, "in.eml", "in");
}

// The 7001 bytes make 2334 groups or 9336 characters, which is 122 lines of 76 and a last one of
// 64 that ends in a single "=".
TEST(Base64Mail, AttachmentsAreClaimedAndUnpackedFurther) {
  Sandbox box;
  // 7001 bytes leave a short last line with "=" padding; the bZip2 attachment recurses.
  const Bytes packed = bz2(text_bytes(90000));
  const Bytes input = mail({{"noise.bin", random_bytes(7001, 4)}, {"text.bz2", packed}}, "\r\n");
  Tarnelized t = tarnelize(box, input, "Compression_Method=2\nVerbose=on\n");
  EXPECT_EQ(t.scan.exit_code, 0) << t.scan.out;
  EXPECT_TRUE(contains(t.scan.out, "Base64 streams: 2/2\n")) << t.scan.out;
  EXPECT_TRUE(contains(t.scan.out, "bZip2 streams: 1/1\n")) << t.scan.out;
  EXPECT_TRUE(contains(t.scan.out, "(line_case 1, line_count ")) << t.scan.out;
  // Random bytes do not compress, but storing them decoded saves about a quarter of their Base64
  // text, so the container has to shrink.
  EXPECT_LT(t.container.size(), input.size());
  // The settings are replaced before the restore, which needs verbose output for the record fields
  // checked below.
  box.ini("Verbose=on\n");
  RunResult r = expect_restores(box, input);
  EXPECT_TRUE(contains(r.out, "Decompressed data - Base64\n"));
  EXPECT_TRUE(contains(r.out, "Recursion data length: ")) << r.out;
  EXPECT_TRUE(contains(r.out, "Encoded length: ")) << r.out;
}

TEST(Base64Mail, LineLayouts) {
  const Bytes data = random_bytes(5700, 5);  // 100 lines of 76 characters, no padding
  struct Case {
    const char* name;
    Bytes input;
    const char* report;
  } cases[] = {
      // The boundary right after the body adds a line of length 0.
      {"crlf_76", mail({{"a", data}}, "\r\n"), "(line_case 1, line_count 101)"},
      {"crlf_64", mail({{"a", data}}, "\r\n", 64), "(line_case 2, line_count 120)"},
      {"blank_line_after_body",
       "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(data, 76, "\r\n") + "\r\nrest\r\n",
       "(line_case 0, line_count 100)"},
  };
  // At width 64 the 7600 characters make 118 full lines and one of 48, and the boundary line
  // brings the count to 120. At width 76 the 100 lines are all full, so 101 comes from the
  // boundary alone. The third input has a real blank line after the body and stays at 100.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    Tarnelized t = tarnelize(box, c.input, "Compression_Method=0\nVerbose=on\n");
    EXPECT_TRUE(contains(t.scan.out, c.report)) << t.scan.out;
    EXPECT_TRUE(contains(t.scan.out, "Base64 streams: 1/1\n")) << t.scan.out;
    expect_restores(box, c.input);
  }
}

TEST(Base64Mail, LfOnlyMailPassesThroughUnchanged) {
  Sandbox box;
  const Bytes input = mail({{"a.bin", random_bytes(20000, 6)}}, "\n");
  Tarnelized t = tarnelize(box, input, "Verbose=on\n");
  // Exit code 2 means that a container was written although nothing was recompressed. The missing
  // "Possible" line shows that the body was not even taken as a candidate.
  EXPECT_EQ(t.scan.exit_code, 2) << t.scan.out;
  EXPECT_FALSE(contains(t.scan.out, "Possible Base64-Stream"));
  expect_restores(box, input);
}

TEST(Base64Mail, MinimalSizeBoundsTheEncodedLength) {
  // The 8 characters and their CRLF make the 10 bytes. The limit itself is excluded: with a
  // minimal size of 9 the body is claimed, with 10 it is not.
  const Bytes input = "Content-Transfer-Encoding: base64\r\n\r\nQUJDREVG\r\n\r\n";  // E = 10
  struct Case {
    int minimal_size;
    bool claimed;
  } cases[] = {{9, true}, {10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minimal_size);
    Sandbox box;
    Tarnelized t = tarnelize(box, input, "Verbose=on\nMinimal_Size=" + std::to_string(c.minimal_size) + "\n");
    EXPECT_EQ(contains(t.scan.out, "Match: encoded to 10 bytes\n"), c.claimed) << t.scan.out;
    EXPECT_EQ(contains(t.scan.out, "No match\n"), !c.claimed) << t.scan.out;
    expect_restores(box, input);
  }
}

TEST(Base64Mail, ForgedRecordsEndTheRestoreWithAnError) {
  const Bytes header = "Content-Transfer-Encoding: base64\r\n\r\n";
  Bytes stored_header = header;
  // A record holds the first header byte lowered by one. The consistent record at the end of this
  // test shows that the restore raises it again, as the output starts with the unchanged header.
  stored_header[0] = char(stored_header[0] - 1);
  const Bytes h = vli(header.size()) + stored_header;
  const Bytes data = "ABCDEF";  // encodes to "QUJDREVG"
  // The consistent record reads: flag byte, type 8, header length and header, line count 1, line
  // length 8, data length 6, text length 10, then the data. Each case spoils one part of this.
  // Flag 0x09 brings a list of line lengths where 0x01 has a single one.
  struct Case {
    const char* name;
    Bytes record;
  } cases[] = {
      {"header_length_zero", Bytes("\x01\x08", 2) + vli(0) + vli(1) + "\x08" + vli(6) + vli(10) + data},
      {"header_length_huge", Bytes("\x01\x08", 2) + vli(uint64_t(1) << 40)},
      {"header_cut_off", Bytes("\x01\x08", 2) + vli(5000) + "abc"},
      {"unknown_line_case", Bytes("\x0D\x08", 2) + h + vli(1) + "\x08" + vli(6) + vli(10) + data},
      {"no_lines", Bytes("\x01\x08", 2) + h + vli(0) + "\x08" + vli(6) + vli(10) + data},
      {"line_list_beyond_bound", Bytes("\x09\x08", 2) + h + vli(70000) + Bytes(70000, '\x08') + vli(6) + vli(10)},
      {"line_lengths_cut_off", Bytes("\x09\x08", 2) + h + vli(60000) + "\x08\x08"},
      {"text_longer_than_data_gives", Bytes("\x01\x08", 2) + h + vli(1) + "\x08" + vli(6) + vli(11) + data},
      {"data_cut_off", Bytes("\x01\x08", 2) + h + vli(1) + "\x08" + vli(600) + vli(10) + data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.ini("Compression_Method=0\n");
    box.write("in.trx", container_header("in.eml") + c.record);
    RunResult r = box.run({"in.trx"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "ERROR: Damaged container")) << r.out;
  }
  // The same record with consistent fields restores the header and the text.
  Sandbox box;
  box.ini("Compression_Method=0\n");
  box.write("in.trx", container_header("in.eml") + Bytes("\x01\x08", 2) + h + vli(1) + "\x08" + vli(6) + vli(10) +
                          data);
  RunResult r = box.run({"in.trx"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The restored text ends with CRLF because the recorded length of 10 covers the line end as well
  // as the 8 characters.
  EXPECT_TRUE(box.read("in.eml") == header + "QUJDREVG\r\n");
}

}  // namespace

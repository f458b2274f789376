// Deflate-based formats end to end: every kind is claimed in a file of its
// own and restored byte for byte, nested streams are unpacked all the way
// down within the depth limit, large streams spill to disk, and streams that
// decode but cannot be rebuilt are not tried again by intense or brute mode.
#include <gtest/gtest.h>

#include "deflate_fixtures.h"
#include "sandbox.h"

namespace {

struct RoundTrip {
  RunResult scan;
  RunResult restore;
  Bytes container;
  bool restored_exactly = false;
  std::vector<std::string> leftovers;
};

RoundTrip round_trip(const Bytes& input, const std::string& ini) {
  Sandbox box;
  box.ini("Compression_Method=0\n" + ini);
  box.write("in.bin", input);
  RoundTrip t;
  t.scan = box.run({"in.bin"});
  t.container = box.read("in.trx");
  fs::remove(box.path("in.bin"));
  t.restore = box.run({"in.trx"});
  t.restored_exactly = box.exists("in.bin") && box.read("in.bin") == input;
  t.leftovers = box.temp_files();
  return t;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct KindCase {
  const char* name;
  Bytes input;
  std::string ini;
  std::vector<std::string> summary_lines;
};

Bytes text(size_t n) { return text_bytes(n); }

// Zlib stream whose deflate data ends exactly at the end of an IDAT chunk;
// the Adler-32 checksum sits in a chunk of its own.
Bytes png_stream_ending_at_chunk_end() {
  Bytes raw;
  for (int y = 0; y < 40; ++y) raw += '\0' + text(120);
  const Bytes z = zlib_bytes(raw);
  const size_t deflate_end = z.size() - 4;
  Bytes out = Bytes("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", be32(120) + be32(40) + Bytes("\x08\0\0\0\0", 5));
  for (size_t at = 0; at < deflate_end; at += 300) {
    out += png_chunk("IDAT", z.substr(at, std::min<size_t>(300, deflate_end - at)));
  }
  return out + png_chunk("IDAT", z.substr(deflate_end)) + png_chunk("IEND", "");
}

Bytes grey_pixels(size_t n) {
  Bytes b(n, '\0');
  for (size_t k = 0; k < n; ++k) b[k] = char((k * 7 + k / 101) & 255);
  return b;
}

std::vector<KindCase> kind_cases() {
  const std::string bmp = "PDF_BMP_Mode=on\n";
  return {
      {"GzipPlain", filler(300, 1) + gzip_member(text(20000)) + filler(300, 2), "", {"GZip streams: 1/1\n"}},
      {"GzipAllOptionalParts", gzip_member(text(5000), 0x1E, "name.txt", "xy\2\0ab"), "", {"GZip streams: 1/1\n"}},
      {"GzipLargestExtraField", gzip_member(text(5000), 4, "", Bytes(4086, 'e')), "", {"GZip streams: 1/1\n"}},
      {"GzipExtraFieldTooLong", gzip_member(text(5000), 4, "", Bytes(4087, 'e')), "",
       {"Recompressed streams: 0/0\n"}},
      {"GzipMembersBackToBack", gzip_member(text(4000)) + gzip_member(text(6000), 8, "b"), "",
       {"GZip streams: 2/2\n"}},
      {"ZipDeflatedAndStored",
       zip_archive({{"a.txt", text(9000)}, {"b.bin", filler(500, 3), 0}, {"c.txt", text(3000), 8, "\x55\x54\5\0\1abcd"}}),
       "", {"ZIP streams: 2/2\n"}},
      {"PngSingleChunk", png_image(64, 64, 1 << 20), "", {"PNG streams: 1/1\n"}},
      {"PngChunksOf8192WithWrongCrcs", png_image(300, 200, 8192, false), "", {"PNG streams (multi): 1/1\n"}},
      {"PngStreamEndsAtChunkEnd", png_stream_ending_at_chunk_end(), "", {"PNG streams (multi): 1/1\n"}},
      {"PdfTextStreams",
       pdf_document({pdf_flate_object(1, "", text(3000)), pdf_flate_object(2, "/Type /XObject", text(7000), "\r\n")}),
       "", {"PDF streams: 2/2\n"}},
      {"PdfImage8Bit", pdf_document({pdf_flate_object(1, "/Width 100 /Height 50 /BitsPerComponent 8", grey_pixels(5000))}),
       bmp, {"PDF image streams (8-bit): 1/1\n", "PDF streams: 0/0\n"}},
      {"PdfImage24Bit",
       pdf_document({pdf_flate_object(1, "/Width 100 /Height 50 /BitsPerComponent 8", grey_pixels(15000))}), bmp,
       {"PDF image streams (24-bit): 1/1\n"}},
      {"PdfImage8BitPaddedRows",
       pdf_document({pdf_flate_object(1, "/Width 101 /Height 30 /BitsPerComponent 8", grey_pixels(3030))}), bmp,
       {"PDF image streams (8-bit): 1/1\n"}},
      {"PdfImage24BitPaddedRows",
       pdf_document({pdf_flate_object(1, "/Width 33 /Height 20 /BitsPerComponent 8", grey_pixels(1980))}), bmp,
       {"PDF image streams (24-bit): 1/1\n"}},
      {"PdfImageSizeMismatch",
       pdf_document({pdf_flate_object(1, "/Width 100 /Height 50 /BitsPerComponent 8", grey_pixels(4000))}), bmp,
       {"PDF streams: 1/1\n", "PDF image streams (8-bit): 0/0\n"}},
      {"PdfImageWithoutBmpMode",
       pdf_document({pdf_flate_object(1, "/Width 100 /Height 50 /BitsPerComponent 8", grey_pixels(5000))}), "",
       {"PDF streams: 1/1\n"}},
      {"Swf", filler(100, 4) + swf_file(text(8000)), "", {"SWF streams: 1/1\n"}},
      {"BareZlibIntense", filler(1000, 5) + zlib_bytes(text(5000)) + filler(1000, 6), "Intense_Mode=on\n",
       {"zLib streams (intense mode): 1/1\n"}},
      {"RawDeflateBrute", filler(1000, 7) + deflate_bytes(text(5000)) + filler(1000, 8), "Brute_Mode=on\n",
       {"Brute mode streams: 1/1\n"}},
  };
}

TEST(DeflateKinds, ClaimedAndRestoredExactly) {
  for (const KindCase& c : kind_cases()) {
    const RoundTrip t = round_trip(c.input, c.ini);
    const bool claims_nothing = contains(c.summary_lines[0], "Recompressed streams: 0/0");
    EXPECT_EQ(t.scan.exit_code, claims_nothing ? 2 : 0) << c.name << "\n" << t.scan.out;
    for (const std::string& line : c.summary_lines) {
      if (contains(line, "0/0") && !contains(line, "Recompressed")) {
        EXPECT_FALSE(contains(t.scan.out, line)) << c.name << ": " << line << t.scan.out;
      } else {
        EXPECT_TRUE(contains(t.scan.out, line)) << c.name << ": " << line << t.scan.out;
      }
    }
    EXPECT_TRUE(t.restored_exactly) << c.name << "\n" << t.restore.out;
    EXPECT_TRUE(t.leftovers.empty()) << c.name;
  }
}

// The unpacked image rows are what the container holds, each padded to four
// bytes behind a BMP header, so the body compressor sees a bitmap.
TEST(DeflateKinds, PdfImageBecomesPaddedBitmap) {
  const Bytes pixels = grey_pixels(101 * 30);
  const RoundTrip t = round_trip(
      pdf_document({pdf_flate_object(1, "/Width 101 /Height 30 /BitsPerComponent 8", pixels)}), "PDF_BMP_Mode=on\n");
  const size_t bmp = t.container.find("BM");
  ASSERT_NE(bmp, std::string::npos);
  const Bytes header = t.container.substr(bmp, 54);
  EXPECT_EQ(header.substr(18, 4), le32(101));
  EXPECT_EQ(header.substr(22, 4), le32(30));
  EXPECT_EQ(header.substr(2, 4), le32(1078 + 104 * 30));
  const Bytes rows = t.container.substr(bmp + 1078, 104 * 30);
  for (size_t row = 0; row < 30; ++row) {
    ASSERT_EQ(rows.substr(row * 104, 101), pixels.substr(row * 101, 101)) << row;
    ASSERT_EQ(rows.substr(row * 104 + 101, 3), Bytes(3, '\0')) << row;
  }
  EXPECT_TRUE(t.restored_exactly);
}

// A stream stored without its deflate bytes: the record holds the plain data.
TEST(DeflateKinds, StoredHeaderBytesAndPlusOne) {
  const Bytes swf = swf_file(text(8000));
  const RoundTrip t = round_trip(swf, "");
  // Version, file length, CMF and FLG plus one follow the type byte 7 and the length 7.
  EXPECT_TRUE(contains(t.container, Bytes("\7\7", 2) + swf.substr(3, 6) + char(swf[9] + 1)));
  EXPECT_TRUE(contains(t.container, text(8000)));
  EXPECT_TRUE(t.restored_exactly);
}

// gzip( zip( gzip( pdf ), png ) ): four levels of data, streams at depth 0 to 3.
Bytes nested_input() {
  const Bytes pdf = pdf_document({pdf_flate_object(1, "", text(6000))});
  const Bytes zip = zip_archive({{"doc.pdf.gz", gzip_member(pdf, 8, "doc.pdf")}, {"img.png", png_image(64, 64, 500)}});
  return gzip_member(zip, 8, "bundle.zip");
}

TEST(DeflateRecursion, UnpacksAllTheWayDownAndReportsTheDepth) {
  struct Case {
    const char* name;
    std::string ini;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"Unlimited", "",
       {"Recompressed streams: 6/6\n", "GZip streams: 2/2\n", "ZIP streams: 2/2\n", "PDF streams: 1/1\n",
        "PNG streams (multi): 1/1\n", "Maximal_Recursion_Depth=3\n"},
       {"Maximal recursion depth"}},
      {"LimitTwo", "Maximal_Recursion_Depth=2\n",
       {"Recompressed streams: 5/5\n", "Maximal recursion depth 2 reached, increasing it could give better results.\n"},
       {"You can speed up"}},
      {"LimitZero", "Maximal_Recursion_Depth=0\n",
       {"Recompressed streams: 1/1\n", "Maximal recursion depth 0 reached, increasing it could give better results.\n"},
       {"You can speed up"}},
  };
  const Bytes input = nested_input();
  for (const Case& c : cases) {
    const RoundTrip t = round_trip(input, c.ini);
    for (const std::string& line : c.expected) EXPECT_TRUE(contains(t.scan.out, line)) << c.name << ": " << line << t.scan.out;
    for (const std::string& line : c.absent) EXPECT_FALSE(contains(t.scan.out, line)) << c.name << ": " << line;
    EXPECT_TRUE(t.restored_exactly) << c.name << "\n" << t.restore.out;
    EXPECT_TRUE(t.leftovers.empty()) << c.name;
  }
}

TEST(DeflateRecursion, VerboseLinesOnBothSides) {
  const RoundTrip t = round_trip(nested_input(), "Verbose=on\n");
  EXPECT_TRUE(contains(t.scan.out, "Recursion start - new recursion depth 3\n"));
  EXPECT_TRUE(contains(t.scan.out, "Recursion streams found\n"));
  EXPECT_TRUE(contains(t.scan.out, "Recursion end - back to recursion depth 0\n"));
  EXPECT_TRUE(contains(t.restore.out, "Decompressed data - GZIP\n"));
  EXPECT_TRUE(contains(t.restore.out, "Recursion data length: "));
  EXPECT_TRUE(contains(t.restore.out, "Decompressed data - PNG multi\n"));
  EXPECT_TRUE(t.restored_exactly);
}

// A stream that decodes but is not worth rebuilding (its reconstruction data
// would be as long as the stream) is tried once: intense and brute mode skip
// its start, so the verbose log shows a single attempt.
TEST(DeflateSkipSets, FailedStreamIsNotTriedAgain) {
  struct Case {
    const char* name;
    Bytes input;
    std::string ini;
    std::string summary;
  };
  const Bytes runs = Bytes(1030, 'a');  // 11 deflate bytes, enough output for both pre-checks
  const Case cases[] = {
      {"SwfThenIntense", swf_file(runs) + filler(3000, 9), "Intense_Mode=on\n", "SWF streams: 0/1\n"},
      {"GzipThenBrute", gzip_member(runs) + filler(3000, 10), "Brute_Mode=on\n", "GZip streams: 0/1\n"},
      {"PngThenIntenseAndBrute", png_chunk("IHDR", Bytes(13, '\1')) + png_chunk("IDAT", zlib_bytes(runs)) +
                                     filler(3000, 11),
       "Intense_Mode=on\nBrute_Mode=on\n", "PNG streams: 0/1\n"},
  };
  for (const Case& c : cases) {
    const RoundTrip t = round_trip(c.input, "Verbose=on\n" + c.ini);
    EXPECT_EQ(occurrences(t.scan.out, "Possible zLib-Stream"), 1u) << c.name << "\n" << t.scan.out;
    EXPECT_TRUE(contains(t.scan.out, "No matches\n")) << c.name;
    EXPECT_TRUE(contains(t.scan.out, c.summary)) << c.name << "\n" << t.scan.out;
    EXPECT_TRUE(t.restored_exactly) << c.name;
  }
}

// Decoding nothing leaves no trace: no counter, no line, no skip entry.
TEST(DeflateSkipSets, HeaderWithoutDecodableDataIsSilent) {
  const Bytes broken = Bytes("\x1f\x8b\x08\0\0\0\0\0\0\3", 10) + Bytes(1, char(0xFF)) + filler(3000, 12);
  const RoundTrip t = round_trip(broken, "Verbose=on\n");
  EXPECT_FALSE(contains(t.scan.out, "Possible zLib-Stream"));
  EXPECT_TRUE(contains(t.scan.out, "Recompressed streams: 0/0\n"));
  EXPECT_TRUE(t.restored_exactly);
}

// Unpacked data beyond the 64 MiB buffer goes through working file 1 and
// still lands in the record unchanged.
TEST(DeflateSpill, LargeStreamSpillsAndRestores) {
  const Bytes data = text(67108864 + 4096);
  const Bytes input = gzip_member(data, 0, "", "", 1);
  const RoundTrip t = round_trip(input, "");
  EXPECT_TRUE(contains(t.scan.out, "GZip streams: 1/1\n")) << t.scan.out;
  EXPECT_TRUE(contains(t.container, data.substr(data.size() - 100000)));
  EXPECT_TRUE(t.restored_exactly);
  EXPECT_TRUE(t.leftovers.empty());
}

}  // namespace

namespace {

// Two runs started together in one directory reserve different temporary
// names, so neither reads the other's unpacked data.
TEST(DeflateTempFiles, TwoRunsInOneDirectoryAtOnce) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  const Bytes a = gzip_member(zip_archive({{"x.txt", text(3000000)}}));
  const Bytes b = gzip_member(gzip_member(text_bytes(2500000) + "other"));
  box.write("a.bin", a);
  box.write("b.bin", b);
  const pid_t first = box.start({"a.bin"});
  const pid_t second = box.start({"b.bin"});
  const RunResult ra = box.finish(first), rb = box.finish(second);
  EXPECT_TRUE(contains(ra.out, "Recompressed streams: 2/2\n")) << ra.out;
  EXPECT_TRUE(contains(rb.out, "Recompressed streams: 2/2\n")) << rb.out;
  fs::remove(box.path("a.bin"));
  fs::remove(box.path("b.bin"));
  const pid_t restore_a = box.start({"a.trx"});
  const pid_t restore_b = box.start({"b.trx"});
  box.finish(restore_a);
  box.finish(restore_b);
  EXPECT_TRUE(box.read("a.bin") == a);
  EXPECT_TRUE(box.read("b.bin") == b);
  EXPECT_TRUE(box.temp_files().empty());
}

}  // namespace

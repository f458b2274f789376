/*
 * Checks the steps from a PDF stream dictionary to a BMP picture. The first tests find the stream
 * keyword after a /FlateDecode filter, then pass its offset on to locate the deflate data behind
 * the line end and zlib header. The others read the image size from the dictionary text, choose a
 * pixel mode by comparing that size with the data length, and check the BMP header and the removal
 * of row padding.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/pdf_bmp.h"
#include "formats/pdf_dictionary.h"

namespace {

// The window is filled with spaces and is longer than the search range, so keywords at the limit
// and just past it both fit.
std::vector<unsigned char> filter_then(const std::string& rest, size_t size = 4200) {
  std::vector<unsigned char> b(size, ' ');
  std::string s = "/FlateDecode" + rest;
  std::memcpy(b.data(), s.data(), std::min(s.size(), size));
  return b;
}

TEST(PdfDictionary, KeywordOffsetLimits) {
  // 12 is the first offset after the 12 characters of /FlateDecode, and 4089 is the last one
  // searched; 4090 below must fail.
  for (int s : {12, 500, 4089}) {
    auto b = filter_then("");
    std::memcpy(b.data() + s, "stream\n\x78\x9c", 9);
    EXPECT_EQ(find_pdf_stream_keyword(b.data()), s) << s;
  }
  auto b = filter_then("");
  std::memcpy(b.data() + 4090, "stream\n\x78\x9c", 9);
  EXPECT_EQ(find_pdf_stream_keyword(b.data()), -1);
}

TEST(PdfDictionary, LineEndsAndZlibHeader) {
  struct Case {
    const char* name;
    const char* after;
    int expected_header_length;  // relative to keyword offset s = 20; -1: rejected
  };
  const Case cases[] = {
      {"crlf", "\r\n\x78\x9c", 30},
      {"lf", "\n\x78\x9c", 29},
      {"lflf", "\n\n\x78\xda", 30},
      {"no line end", " \x78\x9c", -1},
      {"single line end, preset dictionary bit still tried", "\n\x78\xbb", 29},
      {"two line ends, preset dictionary rejected", "\r\n\x78\xbb", -1},
      {"bad check value", "\n\x78\x9d", -1},
  };
  for (const auto& c : cases) {
    auto b = filter_then(std::string(" /Length 5 >>") + "stream" + c.after);
    const int s = find_pdf_stream_keyword(b.data());
    // 12 characters of /FlateDecode and 13 of the dictionary text put the keyword at 25.
    ASSERT_EQ(s, 25) << c.name;
    const PdfStreamStart start = locate_pdf_deflate_data(b.data(), s);
    // The table assumes a keyword at 20, hence the 5 added. For crlf, 25 + 6 for the keyword + 2
    // for the line end + 2 for the zlib header gives 35.
    EXPECT_EQ(start.header_length, c.expected_header_length < 0 ? -1 : c.expected_header_length + 5) << c.name;
  }
}

PdfImageSize parse(const std::string& text) {
  return parse_pdf_image_size(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

TEST(PdfDictionary, ImageNumbers) {
  auto a = parse("<< /Width 100 /Height 50 /BitsPerComponent 8 /Filter ");
  EXPECT_EQ(a.width, 100);
  EXPECT_EQ(a.height, 50);
  EXPECT_EQ(a.bits_per_component, 8);
  EXPECT_EQ(parse("<</Width  12/Height 3").width, 12);
  EXPECT_EQ(parse("<</Width12/Height 3").width, 2);  // the character after the key is skipped
  // Spaces between digits are skipped, so three separate numbers run together into one.
  EXPECT_EQ(parse("<</Width 1 2 3/Height 3").width, 123);
  EXPECT_EQ(parse("<< /Width 7 >> << /Height 3").width, 0);  // only the last dictionary counts
  EXPECT_EQ(parse("/Width 7 /Height 3 /BitsPerComponent 8").width, 0);
  EXPECT_EQ(parse("<< /Width").width, 0);
  // A number too large for the field gives 0 and not a wrapped value.
  EXPECT_EQ(parse("<< /Width 99999999999999999999999").width, 0);
}

TEST(PdfBmp, ModeAndLayout) {
  PdfImageSize size{100, 50, 8};
  // 100 * 50 = 5000 bytes means one byte per pixel, three times that means RGB; the length must
  // match exactly.
  EXPECT_EQ(choose_pdf_bmp_mode(size, 5000), PdfBmpMode::gray8);
  EXPECT_EQ(choose_pdf_bmp_mode(size, 15000), PdfBmpMode::rgb24);
  EXPECT_EQ(choose_pdf_bmp_mode(size, 5001), PdfBmpMode::none);
  EXPECT_EQ(choose_pdf_bmp_mode(PdfImageSize{100, 50, 1}, 5000), PdfBmpMode::none);
  // 65536 * 65536 wraps to 0 in 32 bits; it must not match an empty length.
  EXPECT_EQ(choose_pdf_bmp_mode(PdfImageSize{65536, 65536, 8}, 0), PdfBmpMode::none);

  auto h8 = build_bmp_header(PdfBmpMode::gray8, 101, 2);
  // 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes make 1078. The
  // 24 bit form has no palette and stops at 54.
  ASSERT_EQ(h8.size(), 1078u);
  EXPECT_EQ(h8[0], 'B');
  EXPECT_EQ(bmp_header_width(h8.data()), 101u);
  // BMP rows are padded to a multiple of 4, so 101 pixels take 104 bytes in the file size.
  EXPECT_EQ(h8[2] | (h8[3] << 8), 1078 + 104 * 2);
  EXPECT_EQ(h8[10] | (h8[11] << 8), 1078);
  EXPECT_EQ(h8[28], 8);
  EXPECT_EQ(bmp_row_padding(bmp_row_length(PdfBmpMode::gray8, 101)), 3u);
  auto h24 = build_bmp_header(PdfBmpMode::rgb24, 100, 50);
  ASSERT_EQ(h24.size(), 54u);
  EXPECT_EQ(h24[28], 24);
  EXPECT_EQ(bmp_row_padding(bmp_row_length(PdfBmpMode::rgb24, 100)), 0u);
}

TEST(PdfBmp, PaddedRowsAreSkippedAfterEveryRow) {
  // Two rows of 5 bytes, each followed by 3 padding bytes.
  const std::vector<unsigned char> stored = {1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0, 42};
  size_t at = 0;
  auto reader = [&](unsigned char* dst, size_t n) {
    size_t k = 0;
    for (; k < n && at < stored.size(); ++k) dst[k] = stored[at++];
    return k;
  };
  std::vector<unsigned char> out;
  ASSERT_TRUE(read_padded_rows(reader, 10, 5, 3, out));
  EXPECT_EQ(out, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(at, 16u);  // the last row's padding is consumed as well
  at = 0;
  // Four rows need 32 stored bytes and there are 17, so a short read must be reported as failure.
  EXPECT_FALSE(read_padded_rows(reader, 20, 5, 3, out));
}

}  // namespace

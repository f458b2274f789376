/*
 * Recognizes a Flate stream by the text that follows its filter name and reads image dimensions
 * from a dictionary. The keyword search yields the offset from which the next step checks line end
 * and zLib header and computes where the deflate data begins. Both work on raw pointers without a
 * length, so the caller must supply the full look-ahead; the size parser is bounded by the length
 * it gets.
 */
#include "formats/pdf_dictionary.h"

#include <cstring>
#include <string_view>

#include "formats/zlib_header.h"

namespace {

bool is_line_end(unsigned char c) { return c == '\r' || c == '\n'; }

std::string_view as_view(const unsigned char* text, size_t length) {
  return {reinterpret_cast<const char*>(text), length};
}

// Decimal number starting one character after the keyword's end (whatever
// that character is); spaces inside are skipped, anything else ends it.
int64_t parse_number_after(std::string_view text, size_t keyword_end) {
  // For "/Width 640" the keyword ends at 6, so reading starts at 7 with the '6'.
  size_t k = keyword_end + 1;
  if (k >= text.size()) return 0;
  int64_t value = 0;
  for (; k < text.size(); ++k) {
    const char c = text[k];
    if (c == ' ') continue;
    if (c < '0' || c > '9') break;
    // Absurd sizes cannot describe a real image; keep the value from wrapping.
    if (value > (int64_t{1} << 40)) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

int64_t number_for_key(std::string_view text, std::string_view key) {
  // A missing key gives 0, which complete() treats the same as a size that could not be read.
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return 0;
  return parse_number_after(text, at + key.size());
}

}  // namespace

bool pdf_filter_name_matches(const unsigned char* b) {
  return std::memcmp(b, "/FlateDecode", pdf_filter_name_length) == 0;
}

int find_pdf_stream_keyword(const unsigned char* b) {
  for (int s = static_cast<int>(pdf_filter_name_length); s <= pdf_last_keyword_offset; ++s) {
    if (b[s] == 's' && std::memcmp(b + s, "stream", 6) == 0) return s;
  }
  return -1;
}

PdfStreamStart locate_pdf_deflate_data(const unsigned char* b, int keyword_offset) {
  PdfStreamStart start;
  start.keyword_offset = keyword_offset;
  const unsigned char* after = b + keyword_offset + 6;
  if (!is_line_end(after[0])) return start;
  // The header length covers the 6 letters, one or two line-end bytes and the 2 zLib bytes, hence
  // 9 or 10. With the keyword at 40 and CR LF after it, deflate data starts at 50.
  if (is_line_end(after[1])) {
    if (is_zlib_header(after[2], after[3])) start.header_length = keyword_offset + 10;
  } else if (is_zlib_header(after[1], after[2], true)) {
    start.header_length = keyword_offset + 9;
  }
  return start;
}

PdfImageSize parse_pdf_image_size(const unsigned char* text, size_t length) {
  PdfImageSize size;
  const std::string_view all = as_view(text, length);
  // Searching backwards keeps keys of earlier dictionaries in the same text from being picked up.
  const size_t open = all.rfind("<<");
  if (open == std::string_view::npos) return size;
  const std::string_view dictionary = all.substr(open);
  size.width = number_for_key(dictionary, "/Width");
  size.height = number_for_key(dictionary, "/Height");
  size.bits_per_component = number_for_key(dictionary, "/BitsPerComponent");
  return size;
}

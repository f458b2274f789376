/*
 * Supplies the table of stream formats that the scan tries, tying each format's switch and quick
 * first-byte test to its full signature test and try function. Row order is priority order, so the
 * loose intense and brute tests come after the formats with their own signatures. The match
 * functions of those two also consume skip entries, so calling them changes the scan state.
 */
#include "engine/scan_dispatch.h"

#include <cctype>
#include <cstring>

#include "app/settings.h"
#include "formats/base64.h"
#include "formats/brute.h"
#include "formats/bzip2.h"
#include "formats/gzip.h"
#include "formats/pdf.h"
#include "formats/png.h"
#include "formats/swf.h"
#include "formats/zip.h"
#include "formats/zlib_intense.h"
#include "media/gif.h"
#include "media/jpg.h"
#include "media/mp3.h"
#include "recursion/level_state.h"

namespace {

const CompressionTypes& types() { return settings().types; }

bool zip_matches(const uint8_t* b) { return b[0] == 0x50 && b[1] == 0x4B && b[2] == 0x03 && b[3] == 0x04; }
// The low four bits of the third byte must give method 8, deflate, and a flag byte of 32 or more
// would use reserved bits.
bool gzip_matches(const uint8_t* b) { return b[0] == 0x1F && b[1] == 0x8B && (b[2] & 15) == 8 && b[3] < 32; }
bool pdf_matches(const uint8_t* b) { return std::memcmp(b, "/FlateDecode", 12) == 0; }
bool png_matches(const uint8_t* b) { return std::memcmp(b, "IDAT", 4) == 0; }
bool gif_matches(const uint8_t* b) {
  return std::memcmp(b, "GIF8", 4) == 0 && (b[4] == '7' || b[4] == '9') && b[5] == 'a';
}
bool jpg_matches(const uint8_t* b) {
  return b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF &&
         (b[3] == 0xC0 || b[3] == 0xC2 || b[3] == 0xC4 || (b[3] >= 0xDB && b[3] <= 0xFE));
}
// 0xFF and the top three bits of the next byte are the eleven sync bits of an MPEG audio frame.
bool mp3_matches(const uint8_t* b) { return b[0] == 0xFF && b[1] >= 0xE0; }
bool swf_matches(const uint8_t* b) {
  // The zlib header follows eight bytes: the signature, a version byte and a four-byte length.
  return b[0] == 'C' && b[1] == 'W' && b[2] == 'S' && zlib_header_matches(b[8], b[9]);
}
bool base64_matches(const uint8_t* b) {
  static const char signature[] = "content-transfer-encoding: base64";
  // This first comparison is case-sensitive, so "Content-" passes and "CONTENT-" does not; the
  // loop below then ignores case.
  if (std::memcmp(b + 1, "onte", 4) != 0) return false;
  for (size_t i = 0; i < sizeof signature - 1; ++i)
    if (std::tolower(b[i]) != signature[i]) return false;
  return true;
}
bool bzip2_matches(const uint8_t* b) { return b[0] == 'B' && b[1] == 'Z' && b[2] == 'h' && b[3] >= '1' && b[3] <= '9'; }

// Repeats the low-nibble condition of zlib_header_matches, so no byte that test accepts is passed
// over.
bool intense_could_start(uint8_t b) { return (b & 15) == 8; }
bool intense_matches(const uint8_t* b) {
  ScanState& s = scan();
  if (skip_set_consume(s.intense_skip, s.position)) return false;
  return zlib_header_matches(b[0], b[1]);
}

// Block type 3 is invalid and a stored block is no candidate for brute mode,
// so only the two Huffman block types can start a stream worth a trial.
bool brute_could_start(uint8_t b) { return (b & 6) == 2 || (b & 6) == 4; }
bool brute_matches(const uint8_t* b) {
  ScanState& s = scan();
  if (skip_set_consume(s.brute_skip, s.position)) return false;
  // Bits 1 and 2 hold the block type: 0x05 & 6 is 4, dynamic Huffman, and passes, while 0x01 & 6
  // is 0, a stored block, and does not.
  return brute_could_start(b[0]);
}

template <uint8_t... Bytes>
bool starts_with_one_of(uint8_t b) {
  // Expands to one comparison per listed byte; Base64 lists two because its match accepts either
  // case of the first letter.
  return ((b == Bytes) || ...);
}

const std::array<ScanFormat, scan_format_count> table = {{
    {"ZIP", [] { return types().zip; }, starts_with_one_of<0x50>, zip_matches, try_zip},
    {"GZIP", [] { return types().gzip; }, starts_with_one_of<0x1F>, gzip_matches, try_gzip},
    {"PDF", [] { return types().pdf; }, starts_with_one_of<'/'>, pdf_matches, try_pdf},
    {"PNG", [] { return types().png; }, starts_with_one_of<'I'>, png_matches, try_png},
    {"GIF", [] { return types().gif; }, starts_with_one_of<'G'>, gif_matches, try_gif},
    {"JPG", [] { return types().jpg; }, starts_with_one_of<0xFF>, jpg_matches, try_jpg},
    {"MP3", [] { return types().mp3; }, starts_with_one_of<0xFF>, mp3_matches, try_mp3},
    {"SWF", [] { return types().swf; }, starts_with_one_of<'C'>, swf_matches, try_swf},
    {"Base64", [] { return types().base64; }, starts_with_one_of<'c', 'C'>, base64_matches, try_base64},
    {"bZip2", [] { return types().bzip2; }, starts_with_one_of<'B'>, bzip2_matches, try_bzip2},
    {"intense", [] { return settings().Intense_Mode; }, intense_could_start, intense_matches, try_zlib_intense},
    {"brute", [] { return settings().Brute_Mode; }, brute_could_start, brute_matches, try_brute},
}};

}  // namespace

bool zlib_header_matches(uint8_t b0, uint8_t b1) {
  // For 0x78 0x9C the value is 30876 = 31 * 996, bit 5 of the second byte is clear (no preset
  // dictionary) and the low nibble of 0x78 is 8, so it matches.
  return (b0 * 256 + b1) % 31 == 0 && (b1 & 32) == 0 && (b0 & 15) == 8;
}

const std::array<ScanFormat, scan_format_count>& scan_formats() { return table; }

/*
 * Reads the local header fields that decide on an attempt, assembling them byte by byte so that
 * alignment and host byte order do not matter.
 */
#include "formats/zip_header.h"

namespace {
uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }
}  // namespace

bool zip_signature_matches(const unsigned char* b) {
  return b[0] == 'P' && b[1] == 'K' && b[2] == 3 && b[3] == 4;
}

ZipLocalHeader read_zip_local_header(const unsigned char* b) {
  ZipLocalHeader h;
  h.compressed_size = static_cast<int32_t>(le32(b + 18));
  h.uncompressed_size = static_cast<int32_t>(le32(b + 22));
  h.name_length = le16(b + 26);
  h.extra_length = le16(b + 28);
  // The method field is 16 bits wide, so both bytes must match.
  h.deflated = b[8] == 8 && b[9] == 0;
  return h;
}

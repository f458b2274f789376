#include "formats/gzip_header.h"

namespace {

constexpr unsigned char flag_hcrc = 0x02;
constexpr unsigned char flag_extra = 0x04;
constexpr unsigned char flag_name = 0x08;
constexpr unsigned char flag_comment = 0x10;

// Skips a zero-terminated field starting at h; returns the offset after its
// zero byte, or -1 when the field would reach the last look-ahead byte.
int skip_zero_terminated(const unsigned char* b, int h) {
  for (int k = h; k < gzip_look_ahead - 1; ++k) {
    if (b[k] == 0) return k + 1;
  }
  return -1;
}

}  // namespace

bool gzip_signature_matches(const unsigned char* b) {
  return b[0] == 0x1F && b[1] == 0x8B && (b[2] & 0x0F) == 8 && (b[3] & 0xE0) == 0;
}

int gzip_header_length(const unsigned char* b) {
  if (!gzip_signature_matches(b)) return -1;
  const unsigned char flags = b[3];
  int h = 10;
  if (flags & flag_extra) {
    const int xlen = b[10] | (b[11] << 8);
    if (xlen + 10 > gzip_look_ahead) return -1;
    h = xlen + 12;
  }
  if (flags & flag_name) {
    h = skip_zero_terminated(b, h);
    if (h < 0) return -1;
  }
  if (flags & flag_comment) {
    h = skip_zero_terminated(b, h);
    if (h < 0) return -1;
  }
  if (flags & flag_hcrc) {
    h += 2;
    if (h > gzip_look_ahead) return -1;
  }
  return h;
}

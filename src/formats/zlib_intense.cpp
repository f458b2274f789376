/*
 * Tries a bare zLib stream at the scan position, with a cheap raw-inflate check ahead of the full
 * deflate attempt.
 */
#include "formats/zlib_intense.h"

#include "app/progress.h"
#include "engine/deflate_attempt.h"
#include "engine/deflate_precheck.h"
#include "engine/deflate_rebuild.h"
#include "engine/format_attempt.h"

namespace {
const DeflateRecordKind intense_record{StreamKind::zlib_intense, 255, "(intense mode)", true, false};
constexpr int zlib_header_length = 2;
}  // namespace

bool try_zlib_intense() {
  const unsigned char* b = window_here();
  // Raw inflate with the window size the header declares.
  const int window_bits = -(8 + (b[0] >> 4));
  // CMF 0x78 has high nibble 7, giving -15; the minus sign selects raw inflate. A refusal returns
  // before the scan has moved.
  if (!raw_deflate_precheck(b + zlib_header_length, window_bits, PrecheckVariant::intense, spinner_step)) {
    return false;
  }
  advance_scan(zlib_header_length);
  return deflate_attempt(intense_record, b, zlib_header_length);
}

bool restore_zlib_intense(uint8_t flag_byte) { return deflate_rebuild(flag_byte, true, "raw zLib"); }

#include "formats/swf.h"

#include "engine/deflate_attempt.h"
#include "engine/deflate_rebuild.h"
#include "engine/format_attempt.h"

namespace {
const DeflateRecordKind swf_record{StreamKind::swf, 7, "in SWF", true, true};
constexpr int swf_header_length = 10;  // signature, version, file length, zLib header
}  // namespace

bool try_swf() {
  const unsigned char* b = window_here();
  advance_scan(swf_header_length);
  // Version, file length and the zLib header; the signature is implied.
  return deflate_attempt(swf_record, b + 3, swf_header_length - 3);
}

bool restore_swf(uint8_t flag_byte) { return deflate_rebuild(flag_byte, true, "SWF"); }

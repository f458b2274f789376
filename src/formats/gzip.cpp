/*
 * Recognizes a GZIP member at the scan position and passes its header and deflate data to the
 * deflate code shared with other formats, which also does the restoring.
 */
#include "formats/gzip.h"

#include "engine/deflate_attempt.h"
#include "engine/deflate_rebuild.h"
#include "engine/format_attempt.h"
#include "engine/look_ahead.h"
#include "formats/gzip_header.h"

namespace {
const DeflateRecordKind gzip_record{StreamKind::gzip, 2, "in GZIP", false, false};
}

bool try_gzip() {
  const std::vector<unsigned char> b = look_ahead(gzip_max_header_length);
  const int header_length = gzip_header_length(b.data());
  if (header_length < 0) return false;
  // Must come before deflate_attempt, which receives no offset to the deflate data.
  advance_scan(header_length);
  // The two ID bytes are implied by the record type.
  return deflate_attempt(gzip_record, b.data() + 2, header_length - 2);
}

bool restore_gzip(uint8_t flag_byte) { return deflate_rebuild(flag_byte, false, "GZIP"); }

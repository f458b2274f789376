/*
 * Tries the deflate data behind a ZIP local header and keeps the header bytes in the record. The
 * fixed fields are parsed first, since they tell how long the variable part is; only then is the
 * whole header fetched and the scan moved past it. Restoring is left to the shared rebuild.
 */
#include "formats/zip.h"

#include <cstdio>

#include "app/progress.h"
#include "app/settings.h"
#include "engine/deflate_attempt.h"
#include "engine/deflate_rebuild.h"
#include "engine/format_attempt.h"
#include "engine/look_ahead.h"
#include "formats/zip_header.h"

namespace {
const DeflateRecordKind zip_record{StreamKind::zip, 1, "in ZIP", false, false};

void print_zip_header(const ZipLocalHeader& h) {
  const int64_t position = scan().position;
  printf("ZIP header detected\n");
  printf("(%.2f%%) ZIP header detected at position %lli\n", verbose_percentage(position),
         static_cast<long long>(position));
  printf("compressed size: %i\n", h.compressed_size);
  printf("uncompressed size: %i\n", h.uncompressed_size);
  printf("file name length: %u\n", h.name_length);
  printf("extra field length: %u\n", h.extra_length);
}
}  // namespace

bool try_zip() {
  // The 30 fixed bytes lie within the window's guaranteed look-ahead.
  const ZipLocalHeader header = read_zip_local_header(window_here());
  if (settings().Verbose) print_zip_header(header);
  // The size fields play no part in the decision, so an entry that stores zeros there is still
  // tried.
  if (!header.tryable()) return false;
  const std::vector<unsigned char> b = look_ahead(header.header_length());
  advance_scan(header.header_length());
  // The signature is implied by the record type.
  return deflate_attempt(zip_record, b.data() + 4, header.header_length() - 4);
}

bool restore_zip(uint8_t flag_byte) { return deflate_rebuild(flag_byte, false, "ZIP"); }

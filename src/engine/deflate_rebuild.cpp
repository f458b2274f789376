/*
 * Restores one deflate-based record from the level's input. The header bytes, reconstruction data
 * and lengths are read in stored order, then the unpacked data is encoded again into the level's
 * output. That data is read straight from the input, or from a nested restore's file when the
 * recursion flag is set.
 */
#include "engine/deflate_rebuild.h"

#include <cstdio>

#include "adapters/own_file_streams.h"
#include "app/progress.h"
#include "app/settings.h"
#include "container/record_io.h"
#include "recursion/level_state.h"
#include "recursion/recurse.h"

void print_rebuild_report(const char* label, uint64_t header_length, const DeflateRecordTail& tail,
                          bool recursion, uint64_t recursion_length) {
  if (!settings().Verbose) return;
  printf("Decompressed data - %s\n", label);
  printf("Header length: %llu\n", static_cast<unsigned long long>(header_length));
  printf("Reconstruction data size: %zu\n", tail.reconstruction.size());
  if (recursion) {
    printf("Recursion data length: %llu\n", static_cast<unsigned long long>(recursion_length));
  } else {
    printf("Recompressed length: %llu - decompressed length: %llu\n",
           static_cast<unsigned long long>(tail.compressed_length),
           static_cast<unsigned long long>(tail.decompressed_length));
  }
}

namespace {
bool reencode_from(FILE* source, const DeflateRecordTail& tail) {
  OwnFileInputStream in(source);
  OwnFileOutputStream out(level().output);
  return tarnflate::reencode(out, tail.reconstruction, in, tail.decompressed_length, spinner_step);
}
}  // namespace

bool deflate_rebuild(uint8_t flag_byte, bool plus_one, const char* label) {
  // Only the size is kept, for the report. The call must still come first, because it takes the
  // header fields off the input ahead of the reconstruction data.
  const uint64_t header_length = read_deflate_header_bytes(flag_byte, plus_one).size();
  const DeflateRecordTail tail = read_reconstruction_and_lengths();
  const bool recursion = (flag_byte & record_flag_recursion) != 0;
  uint64_t nested_length = 0;
  bool rebuilt;
  if (recursion) {
    // This length is in the record only when the flag is set; otherwise the unpacked data itself
    // comes next.
    nested_length = read_vli();
    NestedRestore nested = recurse_restore(nested_length);
    rebuilt = reencode_from(nested.file, tail);
    // The file is closed before it is removed, and both happen even when re-encoding failed.
    fclose(nested.file);
    remove(nested.path.c_str());
  } else {
    rebuilt = reencode_from(level().input, tail);
  }
  print_rebuild_report(label, header_length, tail, recursion, nested_length);
  return rebuilt;
}

/*
 * Moves stream data in blocks of up to 64 KiB between files and memory through the layer calls,
 * turning the spinner after each block. A length of 150000 goes as 65536, 65536 and 18928 bytes.
 */
#include "bodyio/block_copy.h"

#include <memory>

#include "app/errors.h"
#include "app/progress.h"
#include "app/settings.h"
#include "bodyio/layer.h"
#include "recursion/level_state.h"

namespace {
// Larger than the classic 512 bytes: each layer call costs an encoder round
// trip, and the spinner cadence (at most every 250 ms) stays the same.
constexpr size_t block_size = 65536;
}  // namespace

bool copy_between_files(FILE* from, FILE* to, uint64_t length, bool scan_progress) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[block_size]);
  const uint64_t total = length;
  while (length > 0) {
    const size_t want = length < block_size ? size_t(length) : block_size;
    const size_t got = layer_read(block.get(), want, from);
    // What a short read did deliver is still written before the function returns false, so the
    // target may hold a partial copy.
    layer_write(block.get(), got, to, false, true);
    length -= got;
    spinner_step();
    if (got < want) return false;
  }
  // Reached only after a complete copy; a short one leaves the copied-bytes counter as it was.
  if (scan_progress) {
    ScanState& s = scan();
    s.copied += int64_t(total);
    if (!settings().Verbose) show_progress(true, true, progress_percentage(s.position));
  }
  return true;
}

// The caller provides room for `length` bytes. After a false return only the front part of the
// buffer is filled, and the count is not reported.
bool read_to_memory(FILE* from, uint8_t* data, uint64_t length) {
  while (length > 0) {
    const size_t want = length < block_size ? size_t(length) : block_size;
    const size_t got = layer_read(data, want, from);
    data += got;
    length -= got;
    spinner_step();
    if (got < want) return false;
  }
  return true;
}

// Has no result to check, because a failed write ends the process inside layer_write.
void write_from_memory(FILE* to, const uint8_t* data, uint64_t length) {
  while (length > 0) {
    const size_t n = length < block_size ? size_t(length) : block_size;
    layer_write(data, n, to, false, true);
    data += n;
    length -= n;
    spinner_step();
  }
}

bool copy_temp_file_to(const std::string& name, FILE* to, uint64_t length) {
  FILE* from = std::fopen(name.c_str(), "rb");
  if (!from) error_exit(4);
  const bool complete = copy_between_files(from, to, length);
  std::fclose(from);
  return complete;
}

/*
 * Gathers written data in the level's buffer until a write would fill it, then moves everything to
 * a file that takes all later writes. The destructor closes that file.
 */
#include "adapters/uncompressed_out_stream.h"

#include <cstring>

#include "app/files.h"
#include "app/progress.h"
#include "bodyio/layer.h"
#include "recursion/level_state.h"

UncompressedOutStream::~UncompressedOutStream() {
  if (spill_file_ != nullptr) fclose(spill_file_);
}

void UncompressedOutStream::spill() {
  *in_memory_ = false;
  LevelState& lvl = level();
  spill_file_ = open_with_retry(lvl.names.working[1], "wb");
  layer_write(lvl.decompression_buffer.get(), total_, spill_file_, false, false);
}

size_t UncompressedOutStream::write(const unsigned char* buffer, size_t count) {
  spinner_step();
  if (*in_memory_) {
    if (total_ + count < decompression_buffer_size) {
      std::memcpy(level().decompression_buffer.get() + total_, buffer, count);
      total_ += count;
      return count;
    }
    // Must come before total_ grows, since spill copies total_ bytes out of the buffer.
    spill();
  }
  total_ += count;
  return layer_write(buffer, count, spill_file_, false, false);
}

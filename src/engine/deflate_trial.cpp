/*
 * Decodes one deflate stream into unpacked data, reconstruction data and both lengths, while the
 * output wrapper reports through in_memory where the data went.
 */
#include "engine/deflate_trial.h"

#include "adapters/own_file_streams.h"
#include "adapters/uncompressed_out_stream.h"
#include "app/progress.h"
#include "recursion/level_state.h"

namespace {
constexpr uint64_t trial_block_size = 2097152;
}

TrialResult stream_trial(FILE* file) {
  TrialResult result;
  LevelState& lvl = level();
  const int64_t start = file == lvl.input ? lvl.scan.position : 0;
  fseeko(file, start, SEEK_SET);
  OwnFileInputStream in(file);
  {
    UncompressedOutStream out(&result.in_memory);
    result.success = tarnflate::decode(out, result.reconstruction, result.compressed_length, in, 0,
                                       trial_block_size, spinner_step);
    // The total must be taken while the writer still exists, and it is set even when decoding
    // failed.
    result.decompressed_length = out.total();
  }  // closes working file 1 when the data spilled there
  return result;
}

/*
 * Rebuilds a level's output by reading records until the body ends. A zero flag byte introduces an
 * uncompressed run, and an odd one a stream record that goes to its format's handler. The body
 * method must be settled before the first record is read, because it decides how the end of the
 * body is recognised and whether decompression is set up.
 */
#include "engine/restore_driver.h"

#include <cstdio>

#include "app/errors.h"
#include "app/files.h"
#include "app/progress.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "app/summary.h"
#include "bodyio/block_copy.h"
#include "bodyio/layer.h"
#include "container/header.h"
#include "container/record_io.h"
#include "engine/restore_dispatch.h"
#include "recursion/level_state.h"
#include "recursion/temp_names.h"

namespace {

int64_t input_position() { return int64_t(ftello(level().input)); }

void show_restore_progress() {
  if (run().depth != 0 || settings().Verbose) return;
  const LevelState& lvl = level();
  // The size check avoids dividing by zero on an empty input.
  const float fraction = lvl.input_size > 0 ? float(input_position()) / float(lvl.input_size) : 0.0f;
  show_progress(true, true, fraction * 100.0f);
}

// A plain body ends with its file; a compressed one when its stream ends.
bool body_has_more() {
  const LevelState& lvl = level();
  if (lvl.body_method == 0) return input_position() < lvl.input_size;
  return !lvl.body_end_of_stream;
}

void restore_uncompressed_run(uint64_t length) {
  if (settings().Verbose) std::printf("Uncompressed data, length=%llu\n", static_cast<unsigned long long>(length));
  LevelState& lvl = level();
  if (!copy_between_files(lvl.input, lvl.output, length)) damaged_container("uncompressed data cut off");
}

void restore_stream_record(uint8_t flag) {
  const uint8_t type = read_byte();
  const RestoreFormat* format = restore_format_for(type);
  if (!format) fatal(1, KeyWait::no, "ERROR: Unsupported stream type %i\n", type);
  // The signature goes out first because the handler continues the same output right behind it.
  layer_write(format->signature.data(), format->signature.size(), level().output);
  if (!format->restore(flag)) fatal(1, KeyWait::no, "Error recompressing data!");
}

// The end marker sits inside the compressed stream, before its trailer and
// the stream's own check values; reading on to the stream end makes the
// decoder verify them, so a cut or damaged body is never taken as complete.
void verify_compressed_stream_end() {
  LevelState& lvl = level();
  if (lvl.body_method == 0) return;
  uint8_t rest[256];
  while (!lvl.body_end_of_stream) {
    // A read that gives nothing before the stream end can make no more progress, so it is reported
    // instead of looping forever.
    if (layer_read(rest, sizeof rest, lvl.input) == 0 && !lvl.body_end_of_stream)
      damaged_container("compressed body ended before its stream end");
  }
}

void start_level() {
  LevelState& lvl = level();
  lvl.mode = RunMode::restore;
  new_temp_names();
  if (run().depth == 0) {
    if (!settings().Verbose) show_progress(false, false, 0.0f);
    std::string stored_name;
    // At depth 0 the body method comes from the header, so decompression can only be set up after
    // this read.
    lvl.body_method = read_container_header(lvl.input, lvl.input_path, stored_name);
    if (lvl.output_path.empty()) lvl.output_path = executable_directory() + stored_name;
  }
  if (lvl.body_method != 0) layer_init_decompression();
}

}  // namespace

void run_restore() {
  start_level();
  while (body_has_more()) {
    show_restore_progress();
    uint8_t flag = 0;
    if (!try_read_byte(flag)) {
      // A plain body may simply run out here; a compressed one must have reached its stream end.
      if (level().body_method != 0 && !level().body_end_of_stream)
        damaged_container("compressed body ended without end marker");
      break;
    }
    if (flag == 0) {
      const uint64_t length = read_vli();
      // The scan counts at least one byte into each run it opens, so length 0 is free to serve as
      // the end marker.
      if (length == 0) {
        verify_compressed_stream_end();
        break;
      }
      restore_uncompressed_run(length);
    } else if (flag & 1) {
      // Bit 0 marks a stream record and the other bits belong to the handler: flag 5 reaches
      // restore_base64 as line case 1 without recursion.
      restore_stream_record(flag);
    } else {
      damaged_container("unknown record kind");
    }
  }
  finish_restore_run();
}

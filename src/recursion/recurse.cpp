/*
 * Runs a nested scan or restore on the data in the outer level's working file 1. Both entry points
 * build a complete LevelState, swap it in with exchange_level, run the driver and swap the outer
 * state back. level() and scan() follow the swap, so outer values are read before it and the
 * nested output path is copied before the nested state goes away.
 */
#include "recursion/recurse.h"

#include "app/errors.h"
#include "app/files.h"
#include "app/progress.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "bodyio/block_copy.h"
#include "container/record_io.h"
#include "engine/restore_driver.h"
#include "engine/scan_driver.h"
#include "recursion/level_state.h"

namespace {

// A nested level reads the unpacked data from the outer level's working
// file 1 and writes its body next to it.
LevelState nested_level(const std::string& input_path, RunMode mode) {
  LevelState nested;
  nested.mode = mode;
  nested.body_method = 0;
  nested.input_path = input_path;
  nested.input = std::fopen(input_path.c_str(), "rb");
  if (!nested.input)
    fatal(1, KeyWait::no, "ERROR: Recursion input file \"%s\" doesn't exist\n", input_path.c_str());
  nested.input_size = int64_t(get_file_size(input_path));
  nested.output_path = input_path + "_";
  nested.output = open_with_retry(nested.output_path, "wb");
  allocate_work_buffers(nested);
  return nested;
}

void enter_level() {
  ++run().depth;
  if (settings().Verbose) std::printf("Recursion start - new recursion depth %i\n", int(run().depth));
}

void leave_level() { --run().depth; }

}  // namespace

NestedScan recurse_scan(uint64_t stream_length, uint64_t data_length) {
  NestedScan result;
  // Checked before any state changes. With a maximum of 10, a call at depth 10 would make 11 and
  // is turned down.
  if (uint64_t(run().depth) + 1 > settings().Maximal_Recursion_Depth) {
    run().depth_limit_reached = true;
    return result;
  }
  const int64_t position = scan().position;
  // The nested scan reports progress between the percentages of the stream's first and last byte
  // in the outer input, so both are computed while that input is current.
  const float start = progress_percentage(position);
  const float end = progress_percentage(position + int64_t(stream_length) - 1);
  // A copy, because the level that owns the name is moved away below.
  const std::string data_file = level().names.working[1];
  if (!set_file_size(data_file, data_length))
    fatal(1, KeyWait::no, "ERROR: Recursion input file \"%s\" doesn't exist\n", data_file.c_str());

  LevelState outer = exchange_level(nested_level(data_file, RunMode::tarnelize));
  enter_level();
  const bool found = run_scan(start, end);
  const std::string nested_output = level().output_path;
  leave_level();
  exchange_level(std::move(outer));

  // The outer scan state is current again here; set before the swap, the flag would land in the
  // nested state and be lost.
  if (found) scan().any_found = true;
  if (settings().Verbose) {
    std::printf(found ? "Recursion streams found\n" : "No recursion streams found\n");
    std::printf("Recursion end - back to recursion depth %i\n", int(run().depth));
  }
  if (!found) {
    std::remove(nested_output.c_str());
    return result;
  }
  // The depth is already back at the outer level, so the nested one is one deeper: from depth 0
  // this records 1.
  if (run().deepest_productive_depth < run().depth + 1) run().deepest_productive_depth = run().depth + 1;
  // Taken away while the nested level wrote it: the stream's data is gone.
  if (!file_exists(nested_output)) error_exit(4);
  result.found = true;
  result.path = nested_output;
  result.size = get_file_size(nested_output);
  return result;
}

NestedRestore recurse_restore(uint64_t length) {
  const std::string data_file = level().names.working[1];
  std::remove(data_file.c_str());
  FILE* copy = open_with_retry(data_file, "wb");
  const bool complete = copy_between_files(level().input, copy, length);
  // Closing flushes the buffered bytes, so a write error may first show here. The file must also
  // be complete before nested_level opens it and takes its size.
  if (std::fclose(copy) != 0) error_exit(3);
  if (!complete) damaged_container("nested body cut off");

  LevelState outer = exchange_level(nested_level(data_file, RunMode::restore));
  enter_level();
  run_restore();
  NestedRestore result;
  // Has to be copied while the nested level is still current; after the swap level() names the
  // outer output.
  result.path = level().output_path;
  leave_level();
  exchange_level(std::move(outer));
  if (settings().Verbose) std::printf("Recursion end - back to recursion depth %i\n", int(run().depth));

  result.size = get_file_size(result.path);
  // Handed back open for reading; nothing here closes it, so that is left to the caller.
  result.file = std::fopen(result.path.c_str(), "rb");
  if (!result.file)
    fatal(1, KeyWait::no, "ERROR: Recursion input file \"%s\" doesn't exist\n", result.path.c_str());
  return result;
}

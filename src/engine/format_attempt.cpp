/*
 * Writes out the pending uncompressed run, length first and then its bytes copied from the input,
 * before a stream record begins.
 */
#include "engine/format_attempt.h"

#include "app/errors.h"
#include "bodyio/block_copy.h"
#include "container/record_io.h"

void close_uncompressed_run() {
  ScanState& s = scan();
  if (!s.run.open()) return;
  LevelState& lvl = level();
  write_vli(uint64_t(s.run.length));
  fseeko(lvl.input, off_t(s.run.start), SEEK_SET);
  if (!copy_between_files(lvl.input, lvl.output, uint64_t(s.run.length), true))
    fatal(1, KeyWait::no, "ERROR: Could not read input file\n");
  // Marks the run closed, so a second call returns early.
  s.run.length = -1;
}

void begin_stream_record() {
  close_uncompressed_run();
  ScanState& s = scan();
  s.found = true;
  s.any_found = true;
}

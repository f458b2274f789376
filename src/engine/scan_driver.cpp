/*
 * Walks the level's input once and splits it into stream records and uncompressed runs. For each
 * position run_scan brings the window into step, lets the enabled formats try, and counts the byte
 * into the current run if none claims it. Stretches that no format could start in are then counted
 * in bulk. Between rounds the window offset stays one behind the position, and step_window relies
 * on that.
 */
#include "engine/scan_driver.h"

#include <algorithm>
#include <array>
#include <vector>

#include "app/files.h"
#include "app/progress.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "app/summary.h"
#include "bodyio/layer.h"
#include "container/header.h"
#include "container/record_io.h"
#include "engine/format_attempt.h"
#include "engine/scan_dispatch.h"
#include "recursion/level_state.h"
#include "recursion/temp_names.h"

namespace {

// For each first byte, the switched-on rows (in table order) that could
// start with it; a position whose byte has none is counted without a test.
struct ActiveFormats {
  std::array<std::vector<const ScanFormat*>, 256> rows_for;
  std::array<bool, 256> candidate{};
};

ActiveFormats active_formats() {
  ActiveFormats active;
  for (const ScanFormat& row : scan_formats()) {
    // The switches are read here once per scan, not at every position.
    if (!row.enabled()) continue;
    for (int b = 0; b < 256; ++b) {
      if (!row.could_start(uint8_t(b))) continue;
      active.rows_for[size_t(b)].push_back(&row);
      active.candidate[size_t(b)] = true;
    }
  }
  return active;
}

void refill_window() {
  LevelState& lvl = level();
  ScanState& s = lvl.scan;
  fseeko(lvl.input, off_t(s.position), SEEK_SET);
  layer_read(s.window.data(), s.window.size(), lvl.input);
  s.window_start = s.position;
  s.window_offset = 0;
  if (!settings().Verbose) show_progress(true, true, progress_percentage(s.window_start));
}

void step_window() {
  ScanState& s = scan();
  const int32_t next = s.window_offset + 1;
  // Stepping needs the full look-ahead inside the window. With window_start 0, position 61439
  // still steps, while 61440 refills and becomes offset 0.
  if (s.position + scan_look_ahead < s.window_start + scan_window_size && next >= 0 &&
      next + scan_look_ahead <= scan_window_size) {
    s.window_offset = next;
  } else {
    refill_window();
  }
}

void open_run_if_closed() {
  ScanState& s = scan();
  if (s.run.open()) return;
  s.run.start = s.position;
  s.run.length = 0;
  // The flag goes out now but the length only when the run closes, so nothing else may be written
  // to the output in between; begin_stream_record keeps that order.
  write_byte(0);
}

void count_bytes(int64_t n) {
  open_run_if_closed();
  ScanState& s = scan();
  s.run.length += n;
  s.counted += n;
}

void try_formats(const ActiveFormats& active) {
  ScanState& s = scan();
  const uint8_t* here = s.window.data() + s.window_offset;
  for (const ScanFormat* row : active.rows_for[here[0]]) {
    if (!row->matches(here)) continue;
    s.saved_position = s.position;
    s.saved_window_offset = s.window_offset;
    const bool claimed = row->attempt();
    // Either signal ends the search: once begin_stream_record has run, the output has moved on and
    // the position can no longer be rolled back.
    if (claimed || s.found) {
      s.found = true;
      return;
    }
    // A failed attempt may have moved both values, and the next row must test the same byte.
    s.position = s.saved_position;
    s.window_offset = s.saved_window_offset;
    here = s.window.data() + s.window_offset;
  }
}

// Counts the following positions that no enabled format could start with in
// one go, up to where the window needs a refill.
void count_plain_bytes(const ActiveFormats& active) {
  LevelState& lvl = level();
  ScanState& s = lvl.scan;
  // Bulk counting is valid only while the offset is exactly one behind the position.
  if (s.window_offset != s.position - 1 - s.window_start) return;
  // Stops where step_window would refill. If a claimed stream already moved the position beyond
  // this limit, neither loop runs and n is 0.
  const int64_t limit = std::min(lvl.input_size, s.window_start + scan_window_size - scan_look_ahead);
  int64_t offset = s.position - s.window_start;
  const int64_t end = limit - s.window_start;
  const uint8_t* window = s.window.data();
  const int64_t first = offset;
  const bool* candidate = active.candidate.data();
  // Eight bytes per step with one branch: most bytes start nothing.
  while (offset + 8 <= end &&
         !(candidate[window[offset]] | candidate[window[offset + 1]] | candidate[window[offset + 2]] |
           candidate[window[offset + 3]] | candidate[window[offset + 4]] | candidate[window[offset + 5]] |
           candidate[window[offset + 6]] | candidate[window[offset + 7]]))
    offset += 8;
  while (offset < end && !candidate[window[offset]]) ++offset;
  const int64_t n = offset - first;
  if (n == 0) return;
  count_bytes(n);
  s.position += n;
  // Left one behind again, because step_window adds one before the next test.
  s.window_offset = int32_t(offset - 1);
}

void start_level(float progress_start, float progress_end) {
  LevelState& lvl = level();
  lvl.mode = RunMode::tarnelize;
  new_temp_names();
  lvl.decompression_buffer.reset(new uint8_t[decompression_buffer_size]);
  lvl.progress.start = progress_start;
  lvl.progress.end = progress_end;
  if (run().depth == 0) {
    // The header precedes the compressed body, since restore reads the body method from it before
    // decompressing.
    write_container_header(lvl.output, lvl.body_method, file_name_part(lvl.input_path));
    if (lvl.body_method != 0) layer_init_compression();
  }
  ScanState& s = lvl.scan;
  s.run = UncompressedRun{};
  s.counted = 0;
  s.copied = 0;
  if (!settings().Verbose) show_progress(run().depth > 0, run().depth > 0, progress_start);
  s.position = 0;
  fseeko(lvl.input, 0, SEEK_SET);
  layer_read(s.window.data(), s.window.size(), lvl.input);
  s.window_start = 0;
  // The first step_window call raises this to 0, so the first byte is tested without a refill.
  s.window_offset = -1;
  s.any_found = false;
}

}  // namespace

bool run_scan(float progress_start, float progress_end) {
  start_level(progress_start, progress_end);
  const ActiveFormats active = active_formats();
  LevelState& lvl = level();
  ScanState& s = lvl.scan;
  while (s.position < lvl.input_size) {
    s.found = false;
    step_window();
    // An ignored position gets no attempt but is still counted into the run below.
    if (!is_ignored_position(s.position)) try_formats(active);
    if (!s.found) count_bytes(1);
    // Also correct after a claim, because the format leaves the position on the last byte it
    // covered.
    ++s.position;
    count_plain_bytes(active);
  }
  close_uncompressed_run();
  const bool any_found = s.any_found;
  finish_scan_run();
  return any_found;
}

/*
 * Closes down a recursion level after a scan or a restore and, for the run the user started,
 * prints the closing report. The two finish functions work on the current level's state; the
 * printing helpers read the shared counters, settings and run state. The order of steps matters:
 * the compressed body is ended while its files are still open, and the output size is taken only
 * after the output is closed.
 */
#include "app/summary.h"

#include <cstdio>

#include "app/console.h"
#include "app/counters.h"
#include "app/errors.h"
#include "app/files.h"
#include "app/progress.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "bodyio/layer.h"
#include "recursion/level_state.h"
#include "recursion/temp_names.h"

namespace {

void backspaces(int count) {
  for (int i = 0; i < count; ++i) std::fputc('\b', stdout);
}

// Skips null handles and nulls both afterwards, so a second call does nothing.
void close_level_files() {
  LevelState& lvl = level();
  if (lvl.input) std::fclose(lvl.input);
  // Closing flushes the last buffered bytes, so a full disk may show up only here. The handle is
  // cleared before error_exit because a FILE is gone after fclose even when fclose reports
  // failure.
  if (lvl.output && std::fclose(lvl.output) != 0) {
    lvl.output = nullptr;
    error_exit(3);
  }
  lvl.input = nullptr;
  lvl.output = nullptr;
}

// One row of the report. The format must take exactly two ints, recompressed first and then
// detected.
struct SummaryLine {
  const char* format;
  StreamKind kind;
  bool shown;
};

void print_stream_statistics() {
  const Settings& s = settings();
  const CompressionTypes& t = s.types;
  const StreamCounters& c = counters();
  std::printf("\nRecompressed streams: %i/%i\n", int(c.total.recompressed), int(c.total.detected));
  if (c.total.recompressed == 0 && c.total.detected == 0) return;
  const SummaryLine lines[] = {
      {"PDF streams: %i/%i\n", StreamKind::pdf, t.pdf},
      {"PDF image streams (8-bit): %i/%i\n", StreamKind::pdf_image_8bit, s.PDF_BMP_Mode && t.pdf},
      {"PDF image streams (24-bit): %i/%i\n", StreamKind::pdf_image_24bit, s.PDF_BMP_Mode && t.pdf},
      {"ZIP streams: %i/%i\n", StreamKind::zip, t.zip},
      {"GZip streams: %i/%i\n", StreamKind::gzip, t.gzip},
      {"PNG streams: %i/%i\n", StreamKind::png, t.png},
      {"PNG streams (multi): %i/%i\n", StreamKind::png_multi, t.png},
      {"GIF streams: %i/%i\n", StreamKind::gif, t.gif},
      {"JPG streams: %i/%i\n", StreamKind::jpg, t.jpg},
      {"JPG streams (progressive): %i/%i\n", StreamKind::jpg_progressive, t.jpg},
      {"MP3 streams: %i/%i\n", StreamKind::mp3, t.mp3},
      {"SWF streams: %i/%i\n", StreamKind::swf, t.swf},
      {"Base64 streams: %i/%i\n", StreamKind::base64, t.base64},
      {"bZip2 streams: %i/%i\n", StreamKind::bzip2, t.bzip2},
      {"zLib streams (intense mode): %i/%i\n", StreamKind::zlib_intense, s.Intense_Mode},
      {"Brute mode streams: %i/%i\n", StreamKind::brute, s.Brute_Mode},
  };
  for (const SummaryLine& line : lines) {
    const StreamCount& count = c.of(line.kind);
    // A kind is listed only if its switch is on and it was met at least once: 0/3 is printed, 0/0
    // is not.
    if (!line.shown || (count.recompressed == 0 && count.detected == 0)) continue;
    std::printf(line.format, int(count.recompressed), int(count.detected));
  }
}

void print_size_and_time(uint64_t new_size) {
  if (settings().Verbose) {
    std::printf("New size: ");
  } else {
    backspaces(14);
    std::printf("100.00%% - New size: ");
  }
  // Backspaces only move the cursor, so the trailing blanks overprint what may be left of a longer
  // progress line.
  std::printf("%llu instead of %llu     \n", static_cast<unsigned long long>(new_size),
              static_cast<unsigned long long>(level().input_size));
  std::printf("\nDone.\n");
  print_time(tick_ms() - run().start_tick);
}

}  // namespace

void print_hints() {
  const Settings& s = settings();
  const RunState& r = run();
  if (!level().scan.any_found) {
    if (level().body_method == 0) {
      std::printf("\nNone of the given compression and memory levels could be used.\n");
      std::printf("There will be no gain compressing the output file.\n");
    }
  } else if (!r.depth_limit_reached) {
    // With a limit of 10 and finds no deeper than level 2, the hint suggests 2. When both are
    // equal there is nothing to lower, so nothing is printed.
    if (r.deepest_productive_depth == s.Maximal_Recursion_Depth) return;
    std::printf("\nYou can speed up Tarnel for THIS FILE with these INI parameters:\n");
    std::printf("Maximal_Recursion_Depth=");
    std::printf("%i\n", int(r.deepest_productive_depth));
  }
  if (r.depth_limit_reached)
    std::printf("\nMaximal recursion depth %i reached, increasing it could give better results.\n",
                int(s.Maximal_Recursion_Depth));
}

void finish_scan_run() {
  LevelState& lvl = level();
  const bool top = run().depth == 0;
  // Has to come before the files are closed, because ending the body still writes the trailer and
  // the encoder's remaining output to lvl.output.
  if (lvl.body_method != 0) layer_finish_compression();
  close_level_files();
  // The statistics text is backed over first, since print_size_and_time backs over a fixed 14
  // characters only. The length is -1 when no text is shown, hence the test for a positive value.
  if (top && !settings().Verbose && lzma_statistics_on() && lzma_statistics_text_length() > 0)
    backspaces(lzma_statistics_text_length());
  if (top) {
    print_size_and_time(get_file_size(lvl.output_path));
    print_stream_statistics();
    if (!settings().zlib_levels_given) print_hints();
  }
  remove_level_temp_files();
  // Nested levels share these settings, so the lists may be emptied only when the outermost scan
  // is over.
  if (top) {
    settings().Ignore_Positions.clear();
    settings().ignore_index.clear();
  }
  lvl.decompression_buffer.reset();
}

void finish_restore_run() {
  LevelState& lvl = level();
  if (run().depth == 0) {
    if (!settings().Verbose) {
      backspaces(14);
      std::printf("100.00%%\n");
    }
    std::printf("\nDone.\n");
    print_time(tick_ms() - run().start_tick);
  }
  // Stops the decoding thread, which reads lvl.input, so it must precede close_level_files.
  if (lvl.body_method != 0) layer_end_decompression();
  remove_level_temp_files();
  close_level_files();
}

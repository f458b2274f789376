/*
 * Draws one console status line: a percentage, optional LZMA statistics and a spinner. A redraw
 * steps back over the old text with backspaces, so the erase counts must match the printed widths.
 * The spinner and the statistics length are shared by all levels, while each level keeps its own
 * percentage range and last redraw time. The two percentage functions map a position into that
 * range, giving a value show_progress can print; spinner_step redraws the spinner alone.
 */
#include "app/progress.h"

#include <cstdio>

#include "app/console.h"
#include "app/settings.h"
#include "bodyio/layer.h"
#include "recursion/level_state.h"

namespace {

constexpr int64_t redraw_interval_ms = 250;
constexpr char spinner_characters[] = "|/-\\";

// Shared by all levels: there is one console line.
struct ProgressDisplay {
  int spinner_index = 0;
  int64_t spinner_tick = 0;
  // -1 means that no statistics text has been shown yet.
  int lzma_text_length = -1;
  char lzma_text[70] = {};
};
ProgressDisplay display;

void backspaces(int count) {
  for (int i = 0; i < count; ++i) std::fputc('\b', stdout);
}

bool advance_spinner_if_due() {
  const int64_t now = tick_ms();
  if (now - display.spinner_tick < redraw_interval_ms) return false;
  display.spinner_index = (display.spinner_index + 1) % 4;
  display.spinner_tick = now;
  return true;
}

}  // namespace

void spinner_step() {
  if (settings().Verbose) return;
  if (!advance_spinner_if_due()) return;
  // Six columns are the spinner character and its five spaces.
  backspaces(6);
  std::printf("%c     ", spinner_characters[display.spinner_index]);
  std::fflush(stdout);
}

void show_progress(bool erase, bool throttle, float percent) {
  ProgressRange& range = level().progress;
  const int64_t now = tick_ms();
  if (throttle && now - range.last_display_tick < redraw_interval_ms) return;
  if (erase) backspaces(6);
  bool show_statistics = false;
  if (lzma_statistics_on() && level().mode == RunMode::tarnelize) {
    const LzmaStatistics stats = lzma_statistics();
    const int length =
        std::snprintf(display.lzma_text, sizeof display.lzma_text, "lzma total/written/left: %i/%i/%i MiB ",
                      int(stats.total_mib), int(stats.written_mib), int(stats.total_mib - stats.written_mib));
    // snprintf returns the length it needed; above 69 the text was cut to fit 70 bytes with its
    // terminator, so it is not shown.
    if (length >= 0 && length <= 69) {
      show_statistics = true;
      if (erase && display.lzma_text_length >= 0) backspaces(display.lzma_text_length);
      display.lzma_text_length = length;
    }
  }
  // Erasing runs backwards through the line: spinner, statistics, and last the percentage, which
  // takes 8 columns, as in " 12.34% ".
  if (erase) backspaces(8);
  std::printf("%6.2f%% ", double(percent));
  if (show_statistics) std::fputs(display.lzma_text, stdout);
  if (!settings().Verbose) {
    advance_spinner_if_due();
    std::printf("%c     ", spinner_characters[display.spinner_index]);
    std::fflush(stdout);
  }
  range.last_display_tick = now;
}

float progress_percentage(int64_t position) {
  const LevelState& lvl = level();
  const ProgressRange& range = lvl.progress;
  const float done = float(lvl.scan.copied + position);
  const float total = float(lvl.input_size + lvl.scan.counted);
  const float fraction = total > 0.0f ? done / total : 0.0f;
  // With a range of 20 to 60, half done gives 40; a total of zero gives the start.
  return range.start + fraction * (range.end - range.start);
}

float verbose_percentage(int64_t position) {
  const LevelState& lvl = level();
  const ProgressRange& range = lvl.progress;
  const float fraction = lvl.input_size > 0 ? float(position) / float(lvl.input_size) : 0.0f;
  return range.start + fraction * (range.end - range.start);
}

// Units below the smallest one shown are cut off, not rounded: 61500 prints 1 minute(s), 1
// second(s).
void print_time(int64_t t) {
  std::printf("Time: ");
  const long ms = long(t);
  if (t < 1000) {
    std::printf("%li millisecond(s)\n", ms);
  } else if (t < 60000) {
    std::printf("%li second(s), %li millisecond(s)\n", ms / 1000, ms % 1000);
  } else if (t < 3600000) {
    std::printf("%li minute(s), %li second(s)\n", ms / 60000, (ms / 1000) % 60);
  } else if (t < 86400000) {
    std::printf("%li hour(s), %li minute(s), %li second(s)\n", ms / 3600000, (ms / 60000) % 60,
                (ms / 1000) % 60);
  } else {
    std::printf("%li day(s), %li hour(s), %li minute(s)\n", ms / 86400000, (ms / 3600000) % 24,
                (ms / 60000) % 60);
  }
}

int lzma_statistics_text_length() { return display.lzma_text_length; }

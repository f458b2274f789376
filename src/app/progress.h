#pragma once
#include <cstdint>

// The rotating spinner; turns at most every 250 ms and never in verbose mode,
// where the per-stream lines would be garbled by it. Also the body of every
// progress callback handed to the kits.
void spinner_step();

// Redraws the percentage line. `erase` backs over the previous line first
// (false only for the first display of a run); `throttle` skips the redraw
// when the last one was less than 250 ms ago.
void show_progress(bool erase, bool throttle, float percent);

// Overall percentage of the run when the current level's scan stands at
// `position`, mapped into the level's progress range.
float progress_percentage(int64_t position);

// Percentage for the "(%.2f%%) " prefix of verbose per-stream lines.
float verbose_percentage(int64_t position);

// "Time: ..." line for an elapsed millisecond count.
void print_time(int64_t milliseconds);

// Length of the LZMA statistics text currently on screen, -1 when none.
int lzma_statistics_text_length();

#pragma once
#include <cstdint>
#include <set>
#include <vector>

constexpr int64_t scan_window_size = 65536;
// Every signature test and format header parse may read this far past the
// current window offset without touching the file.
constexpr int64_t scan_look_ahead = 4096;

// Unclaimed input bytes are not buffered: only where the run started and how
// long it is, so the bytes are copied from the input when the run closes.
struct UncompressedRun {
  int64_t start = 0;
  int64_t length = -1;  // -1 while no run is open
  bool open() const { return length >= 0; }
};

// Where one level's scan stands. Format attempts read and move it (see
// engine/format_attempt.h for the rules they follow).
struct ScanState {
  int64_t position = 0;
  std::vector<uint8_t> window = std::vector<uint8_t>(scan_window_size);
  int64_t window_start = 0;
  int32_t window_offset = -1;  // position - window_start while in step
  int64_t saved_position = 0;
  int32_t saved_window_offset = 0;
  bool found = false;      // the current position's attempt wrote a record
  bool any_found = false;  // some stream was recompressed in this scan
  UncompressedRun run;
  int64_t counted = 0;  // bytes counted into runs so far (progress)
  int64_t copied = 0;   // bytes of closed runs copied to the output (progress)
  // Raw deflate starts already decoded without success; intense and brute
  // mode do not try them again.
  std::set<int64_t> intense_skip;
  std::set<int64_t> brute_skip;
};

// Drops the entries below `position`; true when `position` itself was listed
// (the entry is dropped and the caller skips its test there).
bool skip_set_consume(std::set<int64_t>& set, int64_t position);

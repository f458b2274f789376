#pragma once
#include <cstdint>
#include <string>

enum class RunMode { tarnelize = 1, restore = 2 };

// Facts about the whole run that every recursion level shares. What belongs
// to one level (files, scan position, names) lives in LevelState instead, so
// that a nested run cannot disturb it.
struct RunState {
  uint32_t depth = 0;  // 0 for the run the user started
  int64_t start_tick = 0;
  // The container (or restored file) the user asked for; a disk-full error
  // at any depth must remove it, not just the nested output being written.
  std::string top_output_path;
  uint32_t deepest_productive_depth = 0;
  bool depth_limit_reached = false;
};

RunState& run();

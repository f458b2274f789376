#pragma once
#include <string>

// Lines that may appear only once, and messages printed for the first of
// several lines; these live only while one INI file is read.
struct IniReadState {
  bool minimal_size = false;
  bool lzma_memory = false;
  bool lzma_threads = false;
  bool lzma_filters = false;
  bool compression_types = false;
  bool recursion_depth = false;
  bool ignore_positions = false;
};

// Applies one key (already lower case, spaces removed) with its value.
void apply_ini_key(const std::string& key, const std::string& value, IniReadState& state);

#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

// What decoding one deflate stream gave: its unpacked data lies in the
// level's decompression buffer (in_memory) or in working file 1.
struct TrialResult {
  uint64_t compressed_length = 0;
  uint64_t decompressed_length = 0;
  std::vector<unsigned char> reconstruction;
  bool success = false;
  bool in_memory = true;
};

// Decodes the deflate stream at the scan position of the level's input, or
// at offset 0 of any other file.
TrialResult stream_trial(FILE* file);

#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// Unpacked stream data often holds streams of its own. These two calls run
// the whole scan or restore driver on a nested level (with its own
// temporary files and state) and hand the outcome back to the format that
// called them; the calling level's state is exactly as before afterwards.

struct NestedScan {
  bool found = false;     // the nested body recompressed something
  std::string path;       // the nested body; the caller deletes it
  uint64_t size = 0;
};

// Scans the `data_length` unpacked bytes in working file 1 of the current
// level, which came from `stream_length` bytes at the current position.
// Found only when the depth limit allows it and a stream was recompressed;
// otherwise nothing is left behind.
NestedScan recurse_scan(uint64_t stream_length, uint64_t data_length);

struct NestedRestore {
  std::string path;       // the restored data; the caller closes and deletes it
  uint64_t size = 0;
  FILE* file = nullptr;   // opened "rb" at its start
};

// Restores the nested body of `length` bytes that follows in the current
// input (decompressed on the way when the container body is compressed).
NestedRestore recurse_restore(uint64_t length);

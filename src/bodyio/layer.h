#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// All container body bytes pass through these two calls. They compress
// (scan run) or decompress (restore run) only for the main output or input
// file of the current level when a body method is set; any other file, and
// every nested level (which runs with method 0), gets plain fwrite/fread.
// Write failures end the process with the disk-full error.
size_t layer_write(const void* data, size_t length, FILE* file, bool finish = false,
                   bool statistics = false);
// Delivers `length` bytes unless the data ends first.
size_t layer_read(void* buffer, size_t length, FILE* file);

void layer_init_compression();
// Writes the nine-zero-byte body trailer (which starts with the end marker),
// ends the compressed stream and destroys the encoder.
void layer_finish_compression();
void layer_init_decompression();
void layer_end_decompression();

struct LzmaStatistics {
  uint64_t total_mib = 0;    // handed to the encoder
  uint64_t written_mib = 0;  // already compressed into finished output
};
LzmaStatistics lzma_statistics();
void update_lzma_statistics();

constexpr size_t body_trailer_size = 9;

#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// Block-wise moves of stream data between files and memory. All reads go
// through layer_read and all writes through layer_write, so container body
// bytes are (de)compressed on the way. Each returns false when the source
// ran out before `length` bytes; the caller decides whether that means a
// damaged container or a vanished input.

// `scan_progress`: the bytes are a closed uncompressed run of the scan; the
// percentage line follows the copy and the copied-bytes counter grows.
bool copy_between_files(FILE* from, FILE* to, uint64_t length, bool scan_progress = false);
bool read_to_memory(FILE* from, uint8_t* data, uint64_t length);
void write_from_memory(FILE* to, const uint8_t* data, uint64_t length);

// Copies the first `length` bytes of a temporary file to `to`. A file that
// cannot be opened is the "temporary file disappeared" error.
bool copy_temp_file_to(const std::string& name, FILE* to, uint64_t length);

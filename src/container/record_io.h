#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

// Primitive fields of container records. Writes go to the current level's
// output and reads come from its input, through the body layer.
void write_byte(uint8_t value);
void write_bytes(const uint8_t* data, uint64_t length);
void write_vli(uint64_t value);
void write_le32(uint32_t value);
// For handlers that build parts of a record in a file of their own: goes
// through the body layer only when `file` is the container output.
void write_byte_to(FILE* file, uint8_t value);

// Reads end a restore with a "damaged container" error when the data runs
// out or a field is malformed: a cut or corrupted container must never make
// the program loop, overrun a buffer or claim success.
uint8_t read_byte();
uint64_t read_vli();
void read_bytes(uint8_t* data, uint64_t length);
// Grows with the data actually read, so a forged huge length fails on the
// missing bytes instead of allocating them up front.
std::vector<uint8_t> read_byte_vector(uint64_t length);

// Like read_byte, but end of data is an answer (false), not an error.
bool try_read_byte(uint8_t& value);

[[noreturn]] void damaged_container(const char* what);

#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

constexpr uint8_t container_magic[3] = {'T', 'R', 'X'};
constexpr uint8_t container_version[3] = {0, 4, 7};

// The header is never compressed: it is written and read on the file itself,
// before the body encoder or decoder exists.
void write_container_header(FILE* output, int method, const std::string& stored_name);

// For the run-mode choice: true when `input` starts with a header of this
// version. A header of another version ends the process. The stored name is
// checked before anything is created from it.
bool probe_container_header(FILE* input, const std::string& input_path, std::string& stored_name);

// For the restore driver: reads the header again and returns the body method.
int read_container_header(FILE* input, const std::string& input_path, std::string& stored_name);

// A stored name comes from outside; only a plain file name may become a
// path, so no container can write outside the restore directory.
bool is_plain_file_name(const std::string& name);

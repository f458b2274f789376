#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// Opens a file, retrying for up to 15 s because a virus scanner or an indexer
// may hold a freshly written temporary file for a moment. Ends the process
// when access never comes.
FILE* open_with_retry(const std::string& path, const char* mode);

// Size of a file by name without opening it. Ends the process when it
// cannot be had (a missing file, for instance).
uint64_t get_file_size(const std::string& path);

// True when the file can be opened for reading.
bool file_exists(const std::string& path);

// The directory of the running executable, with its trailing separator.
std::string executable_directory();

// The file name part of a path (after the last separator).
std::string file_name_part(const std::string& path);

// Cuts or extends a file to exactly `size` bytes. False on failure.
bool set_file_size(const std::string& path, uint64_t size);

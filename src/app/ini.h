#pragma once
#include <string>

// The INI file is the program's only configuration. Reading it applies each
// line to the settings at once and prints its "INI: " message; any invalid
// line ends the process with its error.
void read_ini_file(const std::string& path);

// For tests and for reading from memory: the same as a file holding `text`.
void read_ini_text(const std::string& text);

// Writes the default INI text (nothing when the file cannot be created).
void write_default_ini(const std::string& path);

#pragma once
#include <string>

// The container name for an input: its extension replaced by ".trx" (or
// ".trx" appended), and "_trx.trx" when that would be the input itself.
std::string tarnelize_output_path(const std::string& input_path, bool preserve_extension);

#pragma once
#include <cstdint>

// Bare zLib streams anywhere in the input (intense mode).
// The scan test; follows the format attempt protocol of engine/format_attempt.h.
bool try_zlib_intense();
// Rebuilds one record after the restore driver has written the kind's
// signature bytes; false when the stream cannot be rebuilt.
bool restore_zlib_intense(uint8_t flag_byte);

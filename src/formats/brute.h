#pragma once
#include <cstdint>

// Raw deflate data at any position (brute mode).
// The scan test; follows the format attempt protocol of engine/format_attempt.h.
bool try_brute();
// Rebuilds one record after the restore driver has written the kind's
// signature bytes; false when the stream cannot be rebuilt.
bool restore_brute(uint8_t flag_byte);

#pragma once
#include <cstdint>

// MPEG-1 Layer III audio runs through tarnmp3.
// The scan test; follows the format attempt protocol of engine/format_attempt.h.
bool try_mp3();
// Rebuilds one record after the restore driver has written the kind's
// signature bytes; false when the stream cannot be rebuilt.
bool restore_mp3(uint8_t flag_byte);

#pragma once
#include <cstdint>

// GIF image data, decoded with the program's own LZW codec.
// The scan test; follows the format attempt protocol of engine/format_attempt.h.
bool try_gif();
// Rebuilds one record after the restore driver has written the kind's
// signature bytes; false when the stream cannot be rebuilt.
bool restore_gif(uint8_t flag_byte);

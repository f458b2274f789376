#pragma once
#include <cstdint>

// JPEG images (Motion JPEG frames included) through tarnjpg.
// The scan test; follows the format attempt protocol of engine/format_attempt.h.
bool try_jpg();
// Rebuilds one record after the restore driver has written the kind's
// signature bytes; false when the stream cannot be rebuilt.
bool restore_jpg(uint8_t flag_byte);

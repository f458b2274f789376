#pragma once
#include <cstdint>

// ZIP local file entries compressed with deflate.
// The scan test; follows the format attempt protocol of engine/format_attempt.h.
bool try_zip();
// Rebuilds one record after the restore driver has written the kind's
// signature bytes; false when the stream cannot be rebuilt.
bool restore_zip(uint8_t flag_byte);

#pragma once
#include <cstdint>

// GZIP members: header bytes after the two ID bytes, then the deflate data.
// The scan test; follows the format attempt protocol of engine/format_attempt.h.
bool try_gzip();
// Rebuilds one record after the restore driver has written the kind's
// signature bytes; false when the stream cannot be rebuilt.
bool restore_gzip(uint8_t flag_byte);

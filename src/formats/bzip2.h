#pragma once
#include <cstdint>

// bZip2 streams, rebuilt by recompression with penalty bytes.
// The scan test; follows the format attempt protocol of engine/format_attempt.h.
bool try_bzip2();
// Rebuilds one record after the restore driver has written the kind's
// signature bytes; false when the stream cannot be rebuilt.
bool restore_bzip2(uint8_t flag_byte);

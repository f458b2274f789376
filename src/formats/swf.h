#pragma once
#include <cstdint>

// Compressed SWF movies (signature CWS).
// The scan test; follows the format attempt protocol of engine/format_attempt.h.
bool try_swf();
// Rebuilds one record after the restore driver has written the kind's
// signature bytes; false when the stream cannot be rebuilt.
bool restore_swf(uint8_t flag_byte);

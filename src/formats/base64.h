#pragma once
#include <cstdint>

// MIME Base64 bodies with their line layout.
// The scan test; follows the format attempt protocol of engine/format_attempt.h.
bool try_base64();
// Rebuilds one record after the restore driver has written the kind's
// signature bytes; false when the stream cannot be rebuilt.
bool restore_base64(uint8_t flag_byte);

#pragma once
#include <cstdint>

// PDF FlateDecode streams, images optionally wrapped in a BMP header.
// The scan test; follows the format attempt protocol of engine/format_attempt.h.
bool try_pdf();
// Rebuilds one record after the restore driver has written the kind's
// signature bytes; false when the stream cannot be rebuilt.
bool restore_pdf(uint8_t flag_byte);

#pragma once
#include <cstdint>

// PNG image data in one IDAT chunk or joined over a run of IDAT chunks.
// The scan test; follows the format attempt protocol of engine/format_attempt.h.
bool try_png();
// Rebuilds one record after the restore driver has written the kind's
// signature bytes; false when the stream cannot be rebuilt.
bool restore_png(uint8_t flag_byte);
// The same for a stream that was spread over several IDAT chunks.
bool restore_png_multi(uint8_t flag_byte);

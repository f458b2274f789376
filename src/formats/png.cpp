#include "formats/png.h"

// Not built yet: claims no stream, so the scan stays correct without it.
bool try_png() { return false; }
bool restore_png(uint8_t) { return false; }
bool restore_png_multi(uint8_t) { return false; }

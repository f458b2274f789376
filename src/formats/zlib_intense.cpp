#include "formats/zlib_intense.h"

// Not built yet: claims no stream, so the scan stays correct without it.
bool try_zlib_intense() { return false; }
bool restore_zlib_intense(uint8_t) { return false; }

#include "formats/gzip.h"

// Not built yet: claims no stream, so the scan stays correct without it.
bool try_gzip() { return false; }
bool restore_gzip(uint8_t) { return false; }

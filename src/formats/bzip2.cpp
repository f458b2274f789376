#include "formats/bzip2.h"

// Not built yet: claims no stream, so the scan stays correct without it.
bool try_bzip2() { return false; }
bool restore_bzip2(uint8_t) { return false; }

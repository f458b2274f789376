#include "formats/swf.h"

// Not built yet: claims no stream, so the scan stays correct without it.
bool try_swf() { return false; }
bool restore_swf(uint8_t) { return false; }

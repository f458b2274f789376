#include "media/jpg.h"

// Not built yet: claims no stream, so the scan stays correct without it.
bool try_jpg() { return false; }
bool restore_jpg(uint8_t) { return false; }

#include "media/gif.h"

// Not built yet: claims no stream, so the scan stays correct without it.
bool try_gif() { return false; }
bool restore_gif(uint8_t) { return false; }

#include "media/mp3.h"

// Not built yet: claims no stream, so the scan stays correct without it.
bool try_mp3() { return false; }
bool restore_mp3(uint8_t) { return false; }

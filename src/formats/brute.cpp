#include "formats/brute.h"

// Not built yet: claims no stream, so the scan stays correct without it.
bool try_brute() { return false; }
bool restore_brute(uint8_t) { return false; }

#include "formats/base64.h"

// Not built yet: claims no stream, so the scan stays correct without it.
bool try_base64() { return false; }
bool restore_base64(uint8_t) { return false; }

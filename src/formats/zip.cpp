#include "formats/zip.h"

// Not built yet: claims no stream, so the scan stays correct without it.
bool try_zip() { return false; }
bool restore_zip(uint8_t) { return false; }

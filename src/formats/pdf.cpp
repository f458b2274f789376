#include "formats/pdf.h"

// Not built yet: claims no stream, so the scan stays correct without it.
bool try_pdf() { return false; }
bool restore_pdf(uint8_t) { return false; }

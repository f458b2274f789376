// Whole hostile containers: header, body compression and every record kind.
#include "restore_in_child.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  restore_in_child(std::vector<uint8_t>(data, data + size));
  return 0;
}

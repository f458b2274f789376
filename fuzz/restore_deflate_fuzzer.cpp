// Hostile deflate records: the second byte picks one of the deflate types
// (PDF, ZIP, GZIP, PNG, multi-PNG, SWF, brute, intense).
#include <array>

#include "restore_in_child.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::array<uint8_t, 8> types = {0, 1, 2, 3, 4, 7, 254, 255};
  if (size < 2) return 0;
  uint8_t type = data[1];
  bool known = false;
  for (const uint8_t t : types) known = known || t == type;
  if (!known) type = types[type % types.size()];
  std::vector<uint8_t> record(data, data + size);
  record.erase(record.begin() + 1);
  restore_in_child(container_with_record(type, record.data(), record.size()));
  return 0;
}

#pragma once
#include <cstdint>
#include <vector>

// What the restore driver does for one type byte: write the bytes the
// record leaves out (a signature that every stream of the kind starts
// with), then let the kind's handler rebuild the rest.
struct RestoreFormat {
  uint8_t type;
  std::vector<uint8_t> signature;
  bool (*restore)(uint8_t flag_byte);
};

// Null for a type byte no kind uses.
const RestoreFormat* restore_format_for(uint8_t type);

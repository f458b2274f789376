#pragma once
#include <cstdint>

// A plausible zLib stream header: deflate method, a valid check value and,
// unless the caller tolerates it, no preset dictionary (we could not supply one).
inline bool is_zlib_header(uint8_t cmf, uint8_t flg, bool allow_preset_dictionary = false) {
  if ((cmf & 0x0F) != 8) return false;
  if ((cmf * 256u + flg) % 31 != 0) return false;
  return allow_preset_dictionary || (flg & 0x20) == 0;
}

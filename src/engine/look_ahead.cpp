/*
 * Returns a copy of the input bytes at the scan position, from the window if it covers them, else
 * from the file.
 */
#include "engine/look_ahead.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "recursion/level_state.h"

std::vector<unsigned char> look_ahead(size_t length) {
  LevelState& lvl = level();
  const ScanState& s = lvl.scan;
  std::vector<unsigned char> bytes(length, 0);
  const int64_t available = lvl.input_size - s.position;
  // With 10 bytes left and a length of 30, 10 are copied and 20 stay zero.
  const size_t wanted = available <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(available, length));
  if (s.window_offset >= 0 && s.window_offset + wanted <= s.window.size()) {
    std::memcpy(bytes.data(), s.window.data() + s.window_offset, wanted);
  } else if (wanted > 0) {
    fseeko(lvl.input, s.position, SEEK_SET);
    const size_t got = fread(bytes.data(), 1, wanted, lvl.input);
    (void)got;  // a short read leaves zeros, like bytes past the end
  }
  return bytes;
}

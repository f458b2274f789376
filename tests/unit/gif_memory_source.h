#pragma once
// Byte vectors behind the GIF codec's read callback.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "media/gif_tnf.h"

// Reads a byte vector through the codec's callback interface.
struct GifMemorySource {
  const std::vector<uint8_t>& data;
  size_t pos = 0;
  static size_t read(void* context, uint8_t* destination, size_t count) {
    auto& self = *static_cast<GifMemorySource*>(context);
    count = std::min(count, self.data.size() - self.pos);
    std::copy_n(self.data.begin() + long(self.pos), count, destination);
    self.pos += count;
    return count;
  }
  GifByteSource source() { return {&GifMemorySource::read, this}; }
};

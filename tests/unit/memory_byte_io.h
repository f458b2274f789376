/*
 * Feeds a codec from one byte vector and collects its output in another; the reader and the write
 * callback hold references, so both vectors must outlive them.
 */
#pragma once
// In-memory sources and sinks for the byte-stream codecs under test.
#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/byte_source.h"

using Bytes = std::vector<uint8_t>;

struct MemoryReader {
  const Bytes& data;
  size_t pos = 0;
  size_t operator()(uint8_t* buf, size_t n) {
    n = std::min(n, data.size() - pos);
    if (n == 0) return 0;
    std::memcpy(buf, data.data() + pos, n);
    pos += n;
    return n;
  }
};

inline ByteWriteFn append_to(Bytes& out) {
  return [&out](const uint8_t* buf, size_t n) {
    out.insert(out.end(), buf, buf + n);
    return true;
  };
}

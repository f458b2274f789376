#pragma once
// Pull and push functions through which the Base64 and bZip2 codecs see
// their data, so the same code runs over files, the container layer or memory.
#include <cstddef>
#include <cstdint>
#include <functional>

// Returns how many bytes it delivered; 0 means the source is exhausted.
using ByteReadFn = std::function<size_t(uint8_t* buf, size_t n)>;
// Returns false when the sink could not take the bytes.
using ByteWriteFn = std::function<bool(const uint8_t* buf, size_t n)>;

// Keeps asking the source until `n` bytes came or it has nothing more.
inline size_t read_full_from(const ByteReadFn& read, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    size_t r = read(buf + got, n - got);
    if (r == 0) break;
    got += r;
  }
  return got;
}

#pragma once
// The deflate reconstruction kit, or, while the build has no kit, a stand-in
// with the same interface (deflate_kit_standin.cpp) so that the program keeps
// working: it keeps each stream's deflate bytes verbatim as its rebuild data.
#if TARNOSK_HAVE_TARNFLATE
#include <tarnflate/tarnflate.h>
#else
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tarnflate {
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual bool end() const = 0;
  virtual size_t read(unsigned char* buffer, size_t count) = 0;
};
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual size_t write(const unsigned char* buffer, size_t count) = 0;
};
using Progress = std::function<void()>;
bool decode(OutputStream& out, std::vector<unsigned char>& recon, uint64_t& compressed_size, InputStream& in,
            uint64_t min_deflate_size, uint64_t block_size, const Progress& progress);
bool reencode(OutputStream& out, const std::vector<unsigned char>& recon, InputStream& in,
              uint64_t decompressed_length, const Progress& progress);
bool reencode(OutputStream& out, const std::vector<unsigned char>& recon, const std::vector<unsigned char>& data,
              const Progress& progress);
}  // namespace tarnflate
#endif

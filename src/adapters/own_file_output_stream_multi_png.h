#pragma once
#include <cstdint>
#include <cstdio>

#include <tarnflate/tarnflate.h>

// Puts the chunk framing back into a rebuilt deflate stream that the input
// had spread over several IDAT chunks: after each chunk's data it writes the
// CRC that closed that chunk in the input, the next length and "IDAT".
class OwnFileOutputStreamMultiPNG : public tarnflate::OutputStream {
 public:
  OwnFileOutputStreamMultiPNG(FILE* file, uint32_t chunk_count, const uint32_t* crcs,
                              const uint32_t* lengths, uint64_t missing_in_first_chunk)
      : file_(file), chunk_count_(chunk_count), crcs_(crcs), lengths_(lengths),
        missing_(missing_in_first_chunk) {}
  size_t write(const unsigned char* buffer, size_t count) override;

 private:
  void write_be32(uint32_t value);

  FILE* file_;
  uint32_t chunk_count_;
  const uint32_t* crcs_;
  const uint32_t* lengths_;
  uint32_t chunk_ = 0;
  uint64_t missing_;
};

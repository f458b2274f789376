#pragma once
// libbzip2 compresses the blocks of a stream one after the other, yet each
// block depends on its own bytes only: the stream is a header, the blocks'
// bits joined without padding, an end marker and a CRC folded from the
// blocks' CRCs. Cutting the input where libbzip2 would cut it, compressing
// the blocks on several threads and joining their bits gives the very bytes
// libbzip2 writes on its own, in a fraction of the wall time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "formats/bzip2_rebuild.h"

// Follows libbzip2's first stage (runs of 4 to 255 equal bytes become four
// bytes and a count) to know where a block fills up.
class Bzip2BlockCutter {
 public:
  explicit Bzip2BlockCutter(int level) : capacity_(100000 * level - 19) {}
  // Takes the next input byte; true when the block is full after it. The
  // block then ends before this byte, which opens the next block (libbzip2
  // keeps the run it starts pending), unless it was the last input byte.
  bool add(uint8_t byte) {
    if (byte != run_byte_ && run_length_ == 1) {
      filled_ += 1;
      run_byte_ = byte;
    } else if (byte != run_byte_ || run_length_ == 255) {
      if (run_byte_ < 256) filled_ += run_length_ < 4 ? run_length_ : 5;
      run_byte_ = byte;
      run_length_ = 1;
    } else {
      ++run_length_;
    }
    return filled_ >= capacity_;
  }
  void next_block() { filled_ = 0; }
  int32_t capacity() const { return capacity_; }

 private:
  int32_t capacity_;
  int32_t filled_ = 0;
  int32_t run_byte_ = 256;  // none yet
  int32_t run_length_ = 0;
};

// Whether `length` bytes at `level` can fill more than one block.
inline bool bzip2_blocks_pay_off(uint64_t length, int level) {
  return length > uint64_t(Bzip2BlockCutter(level).capacity());
}

struct Bzip2Compressed {
  int result = 0;          // 0, a libbzip2 error code or kBzip2ReadError
  uint64_t read = 0;       // input bytes taken from the source
};

// Looks at the input of a stream's first block before it is compressed.
using Bzip2FirstBlockCheck = std::function<bool(const std::vector<uint8_t>& input)>;

// Compresses `length` bytes from `data` at `level` on up to `threads`
// threads (0: one per hardware thread) into `sink`, which gets the stream
// in order. Reads the whole input even when the sink is full early; stops
// when the sink refuses bytes (kBzip2WriteError). With `first_block`, for
// sinks likely to refuse early: a first block it rejects is refused
// without compressing it, and the other blocks start only once the sink
// took the first one's bytes.
Bzip2Compressed bzip2_compress_in_blocks(const ByteReadFn& data, uint64_t length, int level,
                                         Bzip2StreamSink& sink, unsigned threads,
                                         const Bzip2FirstBlockCheck* first_block = nullptr);

// The CRC libbzip2 stores for a block with this input.
uint32_t bzip2_block_crc(const std::vector<uint8_t>& input);

// The verification's result when the whole stream that libbzip2 makes of
// the `decompressed_length` bytes equals `original` (the input from the
// stream's first byte on): every 512-byte piece then matches, so nothing
// stops the step-wise comparison early and it scores every byte. False
// when that is not so (the step-wise verification must decide), after
// having read part of both sources.
bool bzip2_verify_whole_stream(const ByteReadFn& decompressed, uint64_t decompressed_length,
                               const ByteReadFn& original, int level, Bzip2Verification& verification);

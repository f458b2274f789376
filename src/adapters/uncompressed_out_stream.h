#pragma once
#include <cstdint>
#include <cstdio>

#include <tarnflate/tarnflate.h>

// Collects a stream's unpacked data in the level's 64 MiB decompression
// buffer and moves it, all of it, to working file 1 once it would not fit:
// small streams never touch the disk, large ones are never truncated.
// The caller's flag tells afterwards where the data lies.
class UncompressedOutStream : public tarnflate::OutputStream {
 public:
  explicit UncompressedOutStream(bool* in_memory) : in_memory_(in_memory) { *in_memory_ = true; }
  ~UncompressedOutStream() override;
  UncompressedOutStream(const UncompressedOutStream&) = delete;
  UncompressedOutStream& operator=(const UncompressedOutStream&) = delete;

  size_t write(const unsigned char* buffer, size_t count) override;
  uint64_t total() const { return total_; }

 private:
  void spill();

  uint64_t total_ = 0;
  bool* in_memory_;
  FILE* spill_file_ = nullptr;
};

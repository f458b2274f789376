#pragma once
// Test inputs for the media recognisers: bytes in a real FILE, and the number of
// bytes read from it, so a test can tell a scan that reads once from one that reads
// the same data again and again.

#include <cstdio>
#include <cstring>
#include <vector>

class CountingInput {
 public:
  explicit CountingInput(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {
    cookie_io_functions_t io{};
    io.read = &CountingInput::read;
    io.seek = &CountingInput::seek;
    file_ = fopencookie(this, "rb", io);
    setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~CountingInput() { fclose(file_); }
  CountingInput(const CountingInput&) = delete;
  CountingInput& operator=(const CountingInput&) = delete;

  FILE* file() const { return file_; }
  size_t bytes_read() const { return bytes_read_; }

 private:
  static ssize_t read(void* cookie, char* buffer, size_t size) {
    auto* self = static_cast<CountingInput*>(cookie);
    const size_t left = self->position_ < self->bytes_.size() ? self->bytes_.size() - self->position_ : 0;
    const size_t n = size < left ? size : left;
    if (n > 0) std::memcpy(buffer, self->bytes_.data() + self->position_, n);
    self->position_ += n;
    self->bytes_read_ += n;
    return static_cast<ssize_t>(n);
  }
  static int seek(void* cookie, off64_t* offset, int whence) {
    auto* self = static_cast<CountingInput*>(cookie);
    off64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? off64_t(self->position_)
                                        : off64_t(self->bytes_.size());
    if (base + *offset < 0) return -1;
    self->position_ = static_cast<size_t>(base + *offset);
    *offset = static_cast<off64_t>(self->position_);
    return 0;
  }

  std::vector<unsigned char> bytes_;
  size_t position_ = 0;
  size_t bytes_read_ = 0;
  FILE* file_ = nullptr;
};

#pragma once
#include <cstdio>

#include <tarnflate/tarnflate.h>

// Every byte the deflate kit reads or writes passes through the body layer,
// so a stream inside a compressed container body is (de)compressed on the way.
class OwnFileInputStream : public tarnflate::InputStream {
 public:
  explicit OwnFileInputStream(FILE* file) : file_(file) {}
  bool end() const override { return end_; }
  size_t read(unsigned char* buffer, size_t count) override;

 private:
  FILE* file_;
  bool end_ = false;
};

class OwnFileOutputStream : public tarnflate::OutputStream {
 public:
  explicit OwnFileOutputStream(FILE* file) : file_(file) {}
  size_t write(const unsigned char* buffer, size_t count) override;

 private:
  FILE* file_;
};

// Streams over memory, for callers that hold the data already (and for the
// kit's own tests, fuzz targets and benchmark).
#pragma once

#include <cstring>
#include <vector>

#include "tarnflate/tarnflate.h"

namespace tarnflate {

class MemoryInputStream : public InputStream {
public:
    MemoryInputStream(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    explicit MemoryInputStream(const std::vector<unsigned char>& data) : MemoryInputStream(data.data(), data.size()) {}
    bool end() const override { return pos_ >= size_; }
    size_t read(unsigned char* buffer, size_t count) override {
        size_t n = count < size_ - pos_ ? count : size_ - pos_;
        if (n) std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return n;
    }
    size_t consumed() const { return pos_; }

private:
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
};

class VectorOutputStream : public OutputStream {
public:
    size_t write(const unsigned char* buffer, size_t count) override {
        data.insert(data.end(), buffer, buffer + count);
        return count;
    }
    std::vector<unsigned char> data;
};

}  // namespace tarnflate

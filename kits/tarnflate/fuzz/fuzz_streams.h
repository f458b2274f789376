// Memory streams for the fuzz targets.
#pragma once

#include <cstring>
#include <vector>

#include "tarnflate/tarnflate.h"

namespace tarnflate_fuzz {

class MemoryIn : public tarnflate::InputStream {
public:
    MemoryIn(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    bool end() const override { return pos_ >= size_; }
    size_t read(unsigned char* buffer, size_t count) override {
        size_t n = count < size_ - pos_ ? count : size_ - pos_;
        if (n) std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
};

class MemoryOut : public tarnflate::OutputStream {
public:
    size_t write(const unsigned char* buffer, size_t count) override {
        data.insert(data.end(), buffer, buffer + count);
        return count;
    }
    std::vector<unsigned char> data;
};

}  // namespace tarnflate_fuzz

// Little helpers for the packed form's plain fields: variable-length integers
// and a reader that refuses to step past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jpeg_error.h"

namespace tarnjpg {

inline void put_varint(std::vector<uint8_t>& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() {
        if (pos_ >= size_) damaged();
        return data_[pos_++];
    }
    uint64_t varint() {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t b = byte();
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        damaged();
    }
    // A length that must fit in what is left of the buffer.
    size_t length() {
        uint64_t v = varint();
        if (v > size_ - pos_) damaged();
        return size_t(v);
    }
    const uint8_t* take(size_t n) {
        if (n > size_ - pos_) damaged();
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    size_t remaining() const { return size_ - pos_; }

    [[noreturn]] static void damaged() { fail("damaged packed data"); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace tarnjpg

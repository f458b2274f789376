// Most-significant-bit-first bit access, as MP3 side information and main
// data are laid out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnmp3 {

// Reads never touch bytes outside the buffer: bits past its end read as
// zero, and the position still advances so callers can see the overrun.
// A 64-bit window keeps the next bits at hand.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size_bytes) : data_(data), size_(size_bytes) { seek(0); }

    uint32_t peek(int n) {  // n <= 32
        if (bits_ < n) refill();
        return uint32_t(window_ >> (64 - n));
    }
    uint32_t read(int n) {
        if (n == 0) return 0;
        uint32_t v = peek(n);
        skip_in_window(n);
        return v;
    }
    void skip(size_t n) {
        if (n <= size_t(bits_)) {
            skip_in_window(int(n));
        } else {
            seek(pos_ + n);
        }
    }
    size_t position() const { return pos_; }
    void seek(size_t pos) {
        pos_ = pos;
        next_ = pos >> 3;
        window_ = 0;
        bits_ = 0;
        refill();
        int offset = int(pos & 7);
        window_ <<= offset;
        bits_ -= offset;
    }

private:
    void skip_in_window(int n) {
        window_ = n < 64 ? window_ << n : 0;
        bits_ -= n;
        pos_ += size_t(n);
    }
    void refill() {
        while (bits_ <= 56) {
            uint64_t byte = next_ < size_ ? data_[next_] : 0u;
            ++next_;
            window_ |= byte << (56 - bits_);
            bits_ += 8;
        }
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;    // bit position of the window's first bit
    size_t next_ = 0;   // next byte to load
    uint64_t window_ = 0;
    int bits_ = 0;      // valid bits in the window
};

class BitWriter {
public:
    void put(uint32_t value, int n) { put_bits_fast(value, n); }
    void put_bits_fast(uint32_t value, int n) {  // n <= 32
        acc_ = (acc_ << n) | (uint64_t(value) & ((uint64_t(1) << n) - 1));
        count_ += n;
        if (count_ >= 32) {
            count_ -= 32;
            if (used_ + 4 > bytes_.size()) bytes_.resize(bytes_.size() * 2 + 64);
            uint32_t word = uint32_t(acc_ >> count_);
            uint8_t* out = bytes_.data() + used_;
            out[0] = uint8_t(word >> 24);
            out[1] = uint8_t(word >> 16);
            out[2] = uint8_t(word >> 8);
            out[3] = uint8_t(word);
            used_ += 4;
        }
    }
    size_t bit_count() const { return used_ * 8 + size_t(count_); }
    // Pads the last partial byte with zero bits.
    std::vector<uint8_t>& finish() {
        bytes_.resize(used_);
        while (count_ >= 8) {
            count_ -= 8;
            bytes_.push_back(uint8_t(acc_ >> count_));
        }
        if (count_) bytes_.push_back(uint8_t(acc_ << (8 - count_)));
        acc_ = 0;
        count_ = 0;
        used_ = bytes_.size();
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t used_ = 0;
    uint64_t acc_ = 0;
    int count_ = 0;
};

}  // namespace tarnmp3

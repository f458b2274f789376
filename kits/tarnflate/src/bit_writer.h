// Least-significant-bit-first writer into a byte vector. It may start at a bit
// offset inside its first byte (the lower bits stay zero), so that pieces of
// one stream rebuilt apart can be joined by OR-ing the byte where they meet.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnflate {

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out, int start_bit = 0)
        : out_(out), used_(out.size()), count_(start_bit) {}
    BitWriter(const BitWriter&) = delete;
    BitWriter& operator=(const BitWriter&) = delete;
    // The vector grows ahead of the bits in large steps; it holds exactly
    // the whole bytes written once the writer is gone.
    ~BitWriter() { out_.resize(used_); }

    // Up to 32 bits at once.
    void put(uint32_t value, int n) {
        bits_ |= (uint64_t(value) & ((uint64_t(1) << n) - 1)) << count_;
        count_ += n;
        if (count_ >= 32) {
            if (out_.size() - used_ < 4) grow();
            const uint8_t word[4] = {uint8_t(bits_), uint8_t(bits_ >> 8), uint8_t(bits_ >> 16), uint8_t(bits_ >> 24)};
            std::memcpy(out_.data() + used_, word, 4);
            used_ += 4;
            bits_ >>= 32;
            count_ -= 32;
        }
    }
    // Bits written so far, the start offset included.
    uint64_t position() const { return uint64_t(used_) * 8 + uint64_t(count_); }
    // Writes out the partial byte (zero-filled above the last bit).
    void flush() {
        while (count_ > 0) {
            if (out_.size() == used_) grow();
            out_[used_++] = uint8_t(bits_);
            bits_ >>= 8;
            count_ = count_ > 8 ? count_ - 8 : 0;
        }
        bits_ = 0;
        out_.resize(used_);
    }

private:
    void grow() { out_.resize(out_.size() < 32768 ? 65536 : out_.size() * 2); }

    std::vector<uint8_t>& out_;
    size_t used_;
    uint64_t bits_ = 0;
    int count_;
};

}  // namespace tarnflate

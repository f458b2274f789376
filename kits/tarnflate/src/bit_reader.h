// Least-significant-bit-first reader over an InputStream. It keeps the bytes
// it has fetched from the stream until released, so that a finished piece of
// the stream can be compared with its rebuild.
#pragma once

#include <cstdint>
#include <vector>

#include "tarnflate/tarnflate.h"

namespace tarnflate {

class BitReader {
public:
    explicit BitReader(InputStream& in) : in_(in) {}

    // False when the stream ends before n bits (n <= 32) are available.
    bool ensure(int n) {
        if (count_ >= n) return true;
        fill();
        return count_ >= n;
    }
    uint32_t peek(int n) const { return uint32_t(bits_ & ((uint64_t(1) << n) - 1)); }
    void skip(int n) {
        bits_ >>= n;
        count_ -= n;
    }
    bool get(int n, uint32_t& value) {
        if (!ensure(n)) return false;
        value = peek(n);
        skip(n);
        return true;
    }
    int available() const { return count_; }

    // Bits consumed since the start of the stream.
    uint64_t position() const { return (base_ + next_) * 8 - uint64_t(count_); }

    // Fetched bytes from absolute byte offset first (inclusive) to last (exclusive).
    bool copy_bytes(uint64_t first, uint64_t last, std::vector<uint8_t>& out) const {
        if (first < base_ || last > base_ + buffer_.size() || first > last) return false;
        out.assign(buffer_.begin() + long(first - base_), buffer_.begin() + long(last - base_));
        return true;
    }
    // Forget fetched bytes before absolute byte offset first.
    void release_before(uint64_t first) {
        if (first <= base_) return;
        uint64_t drop = first - base_;
        if (drop > next_) drop = next_;
        buffer_.erase(buffer_.begin(), buffer_.begin() + long(drop));
        base_ += drop;
        next_ -= size_t(drop);
    }

private:
    void fill() {
        while (count_ <= 56) {
            if (next_ == buffer_.size() && !fetch()) return;
            bits_ |= uint64_t(buffer_[next_++]) << count_;
            count_ += 8;
        }
    }
    bool fetch() {
        if (ended_) return false;
        constexpr size_t kChunk = 1 << 16;
        size_t old = buffer_.size();
        buffer_.resize(old + kChunk);
        size_t got = in_.read(buffer_.data() + old, kChunk);
        if (got > kChunk) got = 0;
        buffer_.resize(old + got);
        if (got < kChunk) ended_ = true;
        return got > 0;
    }

    InputStream& in_;
    std::vector<uint8_t> buffer_;
    uint64_t base_ = 0;  // absolute offset of buffer_[0]
    size_t next_ = 0;    // next byte of buffer_ to move into bits_
    uint64_t bits_ = 0;
    int count_ = 0;
    bool ended_ = false;
};

}  // namespace tarnflate

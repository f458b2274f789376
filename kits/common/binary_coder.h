// Adaptive binary range coder shared by the kits.
//
// Every modelled decision is one bit coded under a context (an AdaptiveBit).
// The coder is carry-propagating with a byte cache, so the packed stream is a
// plain byte sequence. The decoder never reads outside the buffer it was
// given: past the end it sees zero bytes, which a caller detects by checking
// its own structure (lengths, counts) against what it decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kitcoder {

// Probability of a zero bit in 1/65536 units, mixed from a fast and a slow
// estimate: the fast one follows local changes, the slow one is steady.
class AdaptiveBit {
public:
    uint32_t p0() const {
        uint32_t p = (uint32_t(fast_) + uint32_t(slow_)) >> 1;
        if (p < 32) p = 32;
        if (p > 65536 - 32) p = 65536 - 32;
        return p;
    }
    void update(int bit) {
        if (bit) {
            fast_ -= fast_ >> 4;
            slow_ -= slow_ >> 7;
        } else {
            fast_ += (65535 - fast_) >> 4;
            slow_ += (65535 - slow_) >> 7;
        }
    }

private:
    uint16_t fast_ = 32768;
    uint16_t slow_ = 32768;
};

class Encoder {
public:
    explicit Encoder(std::vector<uint8_t>& out) : out_(out) {}

    void encode(AdaptiveBit& ctx, int bit) {
        encode_with(ctx.p0(), bit);
        ctx.update(bit);
    }

    // For models that form their own probabilities (mixing several contexts,
    // say): p0 is the probability of a zero bit in 1/65536, within [32, 65504].
    // (Without a branch on the bit: the bits worth coding are the ones a
    // branch predictor would miss.)
    void encode_with(uint32_t p0, int bit) {
        uint32_t bound = (range_ >> 16) * p0;
        uint32_t one = 0u - uint32_t(bit);
        low_ += bound & one;
        range_ = bound ^ ((bound ^ (range_ - bound)) & one);
        normalize();
    }

    // Equiprobable bits, for values the model cannot predict.
    void encode_direct(uint32_t value, int nbits) {
        for (int i = nbits - 1; i >= 0; --i) {
            range_ >>= 1;
            if ((value >> i) & 1) low_ += range_;
            normalize();
        }
    }

    void finish() {
        for (int i = 0; i < 5; ++i) shift_low();
    }

private:
    void normalize() {
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            shift_low();
        }
    }
    void shift_low() {
        if (uint32_t(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            uint8_t carry = uint8_t(low_ >> 32);
            if (have_cache_) out_.push_back(uint8_t(cache_ + carry));
            for (; pending_ff_ > 0; --pending_ff_) out_.push_back(uint8_t(0xFF + carry));
            cache_ = uint8_t(low_ >> 24);
            have_cache_ = true;
        } else {
            ++pending_ff_;
        }
        low_ = (low_ & 0x00FFFFFFu) << 8;
    }

    std::vector<uint8_t>& out_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    bool have_cache_ = false;
    uint64_t pending_ff_ = 0;
};

class Decoder {
public:
    Decoder(const uint8_t* data, size_t size) : data_(data), size_(size) {
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | next_byte();
    }

    int decode(AdaptiveBit& ctx) {
        int bit = decode_with(ctx.p0());
        ctx.update(bit);
        return bit;
    }

    // (With a branch on the bit: a model that goes on to branch on it
    // follows the guess without waiting for the multiply.)
    int decode_with(uint32_t p0) {
        uint32_t bound = (range_ >> 16) * p0;
        int bit;
        if (code_ < bound) {
            range_ = bound;
            bit = 0;
        } else {
            code_ -= bound;
            range_ -= bound;
            bit = 1;
        }
        normalize();
        return bit;
    }

    // The same decision without a branch, for a loop of many that nothing
    // waits on: a branch there would miss as often as the bits surprise.
    int decode_with_branch_free(uint32_t p0) {
        uint32_t bound = (range_ >> 16) * p0;
        uint32_t bit = code_ >= bound;
        uint32_t one = 0u - bit;
        code_ -= bound & one;
        range_ = bound ^ ((bound ^ (range_ - bound)) & one);
        normalize();
        return int(bit);
    }

    uint32_t decode_direct(int nbits) {
        uint32_t value = 0;
        for (int i = 0; i < nbits; ++i) {
            range_ >>= 1;
            uint32_t bit = code_ >= range_ ? 1u : 0u;
            if (bit) code_ -= range_;
            value = (value << 1) | bit;
            normalize();
        }
        return value;
    }

    // The same bytes as before with more after them, in a buffer that has
    // grown (and may have moved) since: a decoder can follow an encoder's
    // output while it is being written.
    void extend(const uint8_t* data, size_t size) {
        data_ = data;
        size_ = size;
    }

    // Bytes asked for so far, including any past the end.
    size_t position() const { return pos_; }

    // True once the decoder has asked for more bytes than the buffer holds
    // by a margin no valid stream needs: the data is damaged or truncated.
    bool overrun() const { return pos_ > size_ + 8; }

private:
    uint8_t next_byte() {
        uint8_t b = pos_ < size_ ? data_[pos_] : 0;
        ++pos_;
        return b;
    }
    void normalize() {
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            code_ = (code_ << 8) | next_byte();
        }
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t code_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
};

}  // namespace kitcoder

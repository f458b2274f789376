// Bits of entropy-coded data, written into a byte vector: they gather in a
// 64-bit word and leave it four bytes at a time, each byte of 0xFF followed
// by a stuffed zero. The bytes go through a pointer into room made in the
// vector beforehand; finish() cuts the vector to what was written.
//
// (A copy of the writer, made where many bits are put, lives in registers:
// the slow paths take and give back values rather than the writer itself,
// whose address would keep it in memory.)
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnjpg {

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(&out) {
        size_t used = out.size();
        Room room = grow(out, used, kFirstRoom);
        cursor_ = room.cursor;
        limit_ = room.limit;
    }

    // The low n bits of value, n <= 32.
    [[gnu::always_inline]] void put(uint32_t value, int n) {
        acc_ = (acc_ << n) | (value & uint32_t((uint64_t(1) << n) - 1));
        count_ += n;
        if (count_ >= 32) emit_word();
    }

    // Completes the last byte with the low bits of `bits`.
    void pad(uint8_t bits) {
        if (count_ & 7) put(bits, 8 - (count_ & 7));
        emit_bytes();
    }

    // (After pad: no bits are waiting.)
    void marker(uint8_t m) {
        make_room(2);
        *cursor_++ = 0xFF;
        *cursor_++ = m;
    }

    // The vector holds just the bytes written.
    void finish() { out_->resize(size_t(cursor_ - out_->data())); }

private:
    static constexpr size_t kFirstRoom = size_t(64) << 10;
    // A word at most: four bytes, each with its stuffed zero.
    static constexpr size_t kWordRoom = 8;

    struct Room {
        uint8_t* cursor;
        uint8_t* limit;
    };

    // Room for `bytes` more after the first `used`: twice as much as before,
    // but no more than the vector has reserved while that is enough.
    [[gnu::noinline]] static Room grow(std::vector<uint8_t>& out, size_t used, size_t bytes) {
        size_t needed = used + bytes;
        size_t size = std::max(needed, 2 * out.size());
        if (needed <= out.capacity()) size = std::min(size, out.capacity());
        out.resize(size);
        return {out.data() + used, out.data() + out.size()};
    }

    [[gnu::always_inline]] void make_room(size_t bytes) {
        if (size_t(limit_ - cursor_) < bytes) [[unlikely]] {
            Room room = grow(*out_, size_t(cursor_ - out_->data()), bytes);
            cursor_ = room.cursor;
            limit_ = room.limit;
        }
    }

    [[gnu::always_inline]] void emit_word() {
        count_ -= 32;
        uint32_t word = uint32_t(acc_ >> count_);
        make_room(kWordRoom);
        // A byte is 0xFF exactly where its low seven bits carry into a set top bit.
        if ((((word & 0x7F7F7F7Fu) + 0x01010101u) & word & 0x80808080u) == 0) [[likely]] {
            uint32_t big_endian = __builtin_bswap32(word);
            std::memcpy(cursor_, &big_endian, 4);
            cursor_ += 4;
            return;
        }
        cursor_ = put_stuffed(cursor_, word);
    }

    [[gnu::noinline]] static uint8_t* put_stuffed(uint8_t* cursor, uint32_t word) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            uint8_t b = uint8_t(word >> shift);
            *cursor++ = b;
            if (b == 0xFF) *cursor++ = 0;
        }
        return cursor;
    }

    // The whole bytes waiting, once the last is complete.
    void emit_bytes() {
        make_room(kWordRoom);
        while (count_ >= 8) {
            count_ -= 8;
            uint8_t b = uint8_t(acc_ >> count_);
            *cursor_++ = b;
            if (b == 0xFF) *cursor_++ = 0;
        }
    }

    std::vector<uint8_t>* out_;
    uint8_t* cursor_ = nullptr;
    uint8_t* limit_ = nullptr;
    uint64_t acc_ = 0;  // the last count_ bits wait to be written
    int count_ = 0;
};

}  // namespace tarnjpg

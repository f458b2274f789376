// The coder the coefficient model talks to, in one of two roles.
//
// Unpacking, every decision is decoded from the packed band. Packing, the
// answer comes from the original image: it is encoded, and the band being
// written is decoded as it grows, under the same probabilities, and must
// give the same answers. The model itself runs once and cannot tell the two
// roles apart: what it learns of the original reaches it only as a decided
// bit (hidden_value.h), exactly as an unpack would decide it. So a pack
// that gets through has shown that its bands unpack to the model's answers.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "binary_coder.h"
#include "hidden_value.h"
#include "jpeg_error.h"

namespace tarnjpg {

class ModelBits {
public:
    // Unpacking a band.
    ModelBits(const uint8_t* data, size_t size) : decoder_(data, size) {}

    // Packing into `out`, which must not be touched until finish().
    explicit ModelBits(std::vector<uint8_t>& out)
        : out_(&out),
          encoder_(std::in_place, out),
          decoder_(nullptr, 0),
          pending_(kBatch),
          unencoded_(pending_.data()),
          pending_end_(pending_.data()),
          pending_limit_(pending_end_ + kBatch) {}
    // (The pending decisions are pointed into.)
    ModelBits(const ModelBits&) = delete;
    ModelBits& operator=(const ModelBits&) = delete;

    // p0: the probability of a zero bit in 1/65536, within [32, 65504].
    [[gnu::always_inline]] int code(uint32_t p0, HiddenBit answer) {
        if (!out_) [[likely]]
            return decoder_.decode_with(p0);
        int bit = answer.value_;
        // (Coded in batches: the coder's loops then run apart from the
        // model's, and both keep their state in registers.)
        *pending_end_++ = p0 << 1 | uint32_t(bit);
        if (pending_end_ == pending_limit_) [[unlikely]]
            catch_up(false);
        return bit;
    }

    // Unpacking: whether the band has run out. Packing: codes the pending
    // decisions, decodes what the bytes written so far allow and fails where
    // an answer differs.
    bool overrun() {
        if (out_) {
            catch_up(false);
            return false;
        }
        return decoder_.overrun();
    }

    // Packing: ends the band and checks the decisions still pending.
    void finish() {
        if (!out_) return;
        catch_up(true);
        if (decoder_.overrun()) fail("cannot reproduce this JPEG's entropy data");
    }

private:
    // Decisions coded at once: the batch stays in the first-level cache
    // beside the model. (4 KiB of it rather than 16: the model's counters
    // need the room more, and a batch's own cost is small.)
    static constexpr size_t kBatch = 1 << 10;

    // Until the band is complete, the decisions of a batch are checked
    // while the next batch is coded. (Never inlined: left to the compiler,
    // its growth changed how the model's functions compile, and unpacking,
    // which runs them too, lost 5%.)
    [[gnu::noinline]] void catch_up(bool complete) {
        const uint32_t* batch = unencoded_;
        const uint32_t* unchecked = encode_checking();
        encode_pending();
        if (complete) encoder_->finish();
        keep_unchecked(check_written(unchecked, complete ? pending_end_ : batch, complete));
    }

    // Codes pending decisions while it checks earlier ones against the bytes
    // already out, for as long as those bytes last: the coder's chain of
    // arithmetic and the decoder's do not wait on each other, so they
    // overlap. Returns the first decision left unchecked. (The decoder reads
    // no byte written in the loop, and takes the buffer's address afresh
    // each time, as a byte coded may move it.)
    const uint32_t* encode_checking() {
        const uint32_t* next = pending_.data();
        if (!decoding_) return next;
        const std::vector<uint8_t>& out = *out_;
        const size_t written = out.size();
        kitcoder::Encoder encoder = *encoder_;
        kitcoder::Decoder decoder = decoder_;
        uint32_t wrong = 0;
        uint32_t* coding = unencoded_;
        for (; coding < pending_end_ && all_out(decoder, written); ++coding, ++next) {
            encoder.encode_with(*coding >> 1, int(*coding & 1));
            decoder.extend(out.data(), written);
            wrong |= uint32_t(decoder.decode_with_branch_free(*next >> 1)) ^ (*next & 1);
        }
        encoder_.emplace(encoder);
        decoder_ = decoder;
        unencoded_ = coding;
        if (wrong) fail("cannot reproduce this JPEG's entropy data");
        return next;
    }

    // Whether every byte the decoder's next decision may read is among the
    // `written`: a decision reads at most two (the range stays at 2^24 or
    // more and no probability is below 2^-11), and a margin of four is kept.
    static bool all_out(const kitcoder::Decoder& decoder, size_t written) {
        return decoder.position() + 4 <= written;
    }

    // (On a copy of the coder, which nothing else can reach, so that its
    // state stays in registers while bytes are stored.)
    void encode_pending() {
        kitcoder::Encoder encoder = *encoder_;
        for (const uint32_t* next = unencoded_; next < pending_end_; ++next)
            encoder.encode_with(*next >> 1, int(*next & 1));
        encoder_.emplace(encoder);
        unencoded_ = pending_end_;
    }

    // Decodes the decisions from `next` to `end` whose bytes are all out, or
    // all of them once the band is complete, and returns the first left
    // unchecked.
    const uint32_t* check_written(const uint32_t* next, const uint32_t* end, bool complete) {
        const std::vector<uint8_t>& out = *out_;
        if (!decoding_) {
            if (!complete && out.size() < 8) return next;
            decoder_ = kitcoder::Decoder(out.data(), out.size());
            decoding_ = true;
        }
        kitcoder::Decoder decoder = decoder_;  // (in registers, as the coder)
        decoder.extend(out.data(), out.size());
        uint32_t wrong = 0;
        for (; next < end && (complete || all_out(decoder, out.size())); ++next)
            wrong |= uint32_t(decoder.decode_with_branch_free(*next >> 1)) ^ (*next & 1);
        decoder_ = decoder;
        if (wrong) fail("cannot reproduce this JPEG's entropy data");
        return next;
    }

    // Moves the decisions from `first` on to the front and leaves room for a
    // batch more. (Where many decisions share a byte, they wait for more to
    // come out, and the buffer grows with them.)
    void keep_unchecked(const uint32_t* first) {
        size_t left = size_t(pending_end_ - first);
        if (left) std::memmove(pending_.data(), first, left * sizeof *first);
        if (pending_.size() < left + kBatch) pending_.resize(left + kBatch);
        pending_end_ = unencoded_ = pending_.data() + left;
        pending_limit_ = pending_end_ + kBatch;
    }

    std::vector<uint8_t>* out_ = nullptr;  // packing
    std::optional<kitcoder::Encoder> encoder_;
    kitcoder::Decoder decoder_;
    bool decoding_ = false;  // packing: whether the decoder has its first bytes yet
    // Packing: decisions answered (p0 << 1 | bit), from pending_.data() to
    // pending_end_: those before unencoded_ are coded but not yet checked.
    // They are coded and checked when pending_limit_ is reached.
    std::vector<uint32_t> pending_;
    uint32_t* unencoded_ = nullptr;
    uint32_t* pending_end_ = nullptr;
    uint32_t* pending_limit_ = nullptr;
};

}  // namespace tarnjpg

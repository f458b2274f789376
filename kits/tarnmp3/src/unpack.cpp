/*
 * Restores the original run from its packed form. The header's sizes are checked before anything
 * is decoded; then the model decodes frame after frame, with main data going to one bit writer and
 * each frame's prefix kept aside. Only when all main data is complete are prefixes and main data
 * slots interleaved into the output, because a later frame's granules may fill an earlier frame's
 * slot. The checksum comes last.
 */
#include <cstring>
#include <memory>

#include "crc32.h"
#include "frame_model.h"
#include "packed_format.h"

namespace tarnmp3 {

namespace {

uint64_t get_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    // Starts at the highest byte and shifts it up as lower ones join.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Largest run the kit restores; far above any real MP3 stream.
constexpr uint64_t kMaxRunSize = uint64_t(1) << 36;
// Bounds the claimed frame count: a run of 960 bytes can hold at most 10 frames.
constexpr uint64_t kMinFrameSize = 96;
constexpr uint64_t kMaxExpansion = 16384;

// What precedes a frame's main data, kept until the slots can be filled. The 38 bytes hold a
// 4-byte header, a 2-byte CRC and up to 32 bytes of side information.
struct FramePrefix {
    uint8_t bytes[38];
    uint8_t length;
    uint16_t slot_bytes;
};

}  // namespace

bool unpack(const uint8_t* packed, size_t size, bool check_sum, std::vector<uint8_t>& data, std::string& error) {
    // Set in advance so that each plain return false below reports damage; cleared on success.
    error = "packed MP3 data damaged";
    if (!looks_packed(packed, size)) {
        error = "not packed MP3 data";
        return false;
    }
    if (packed[4] != kFormatVersion) {
        error = "unknown packed MP3 format version";
        return false;
    }
    const uint64_t run_size = get_le(packed + 5, 8);
    const uint64_t frame_count = get_le(packed + 13, 4);
    const uint32_t checksum = uint32_t(get_le(packed + 17, 4));
    if (run_size > kMaxRunSize || frame_count == 0 || frame_count > run_size / kMinFrameSize) return false;
    // No decision of the model costs less than about 1/1500 bit, nor yields
    // more than a few bits of MP3, so no real run packs 1:16384 or better; a
    // header claiming more is hostile and would make us produce that much.
    if (run_size / kMaxExpansion > size) return false;

    auto model = std::make_unique<FrameModel>();
    auto frame = std::make_unique<FrameData>();
    CoderState state;
    DecodeSide side(packed + kPackedHeaderSize, size - kPackedHeaderSize);
    BitWriter main;
    side.main = &main;

    std::vector<FramePrefix> prefixes;
    uint64_t produced = 0;
    for (uint64_t n = 0; n < frame_count; ++n) {
        FrameData& f = *frame;
        if (!model->code_frame(side, state, f)) return false;
        // Stops once the coder has run past its input, instead of decoding on to the claimed frame
        // count.
        if (side.coder.overrun()) return false;
        const FrameHeader& h = f.header;
        produced += h.frame_length();
        if (produced > run_size) return false;
        FramePrefix prefix;
        std::memcpy(prefix.bytes, h.bytes, 4);
        int at = 4;
        if (h.protected_by_crc()) at += 2;
        write_side_info(f.side, h.channels(), prefix.bytes + at);
        if (h.protected_by_crc()) {
            // Must follow write_side_info, since the CRC is computed over the side information
            // just rebuilt.
            uint16_t crc = f.crc_matches ? frame_crc(prefix.bytes, prefix.bytes + 6, h.side_info_size()) : f.crc;
            prefix.bytes[4] = uint8_t(crc >> 8);
            prefix.bytes[5] = uint8_t(crc);
        }
        prefix.length = uint8_t(h.prefix_length());
        prefix.slot_bytes = uint16_t(h.frame_length() - h.prefix_length());
        prefixes.push_back(prefix);
    }
    // The frame lengths must add up to the promised run size exactly, not merely stay below it.
    if (produced != run_size) return false;
    if (!model->code_final_gap(side, state, state.slot_start_bits)) return false;
    if (side.coder.overrun()) return false;
    const std::vector<uint8_t>& main_bytes = main.finish();
    // The loop below cuts main_bytes by slot_bytes with no bounds test of its own, so the amount
    // is checked first.
    if (main_bytes.size() * 8 != state.slot_start_bits) return false;

    // The caller's data stays untouched until here; after a checksum failure it holds the rejected
    // result.
    data.clear();
    data.reserve(size_t(run_size));
    size_t at = 0;
    for (const FramePrefix& p : prefixes) {
        data.insert(data.end(), p.bytes, p.bytes + p.length);
        data.insert(data.end(), main_bytes.begin() + long(at), main_bytes.begin() + long(at + p.slot_bytes));
        at += p.slot_bytes;
    }
    if (check_sum && kitcommon::crc32(data.data(), data.size()) != checksum) return false;
    error.clear();
    return true;
}

}  // namespace tarnmp3

/*
 * Packs a run of MP3 frames into a header and one coded stream. The main data of all frames is
 * first joined without headers and side information, since a frame's granules may begin in earlier
 * frames' slots. Then each frame is parsed, its granules are tried as values or marked raw, and
 * the model codes it. Model and coder state carry over from frame to frame, so frames must be
 * coded in stream order and the coder finished last.
 */
#include <cstring>
#include <memory>

#include "crc32.h"
#include "frame_model.h"
#include "packed_format.h"

namespace tarnmp3 {

namespace {

void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    // Lowest byte first: 0x1234 in two bytes becomes 34 12, which get_le in the unpacker reverses.
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// The granule is stored as values only when they give back its exact bits.
// Prefix codes make a clean decode enough; the careful pass re-encodes each
// granule as well, for the rare run whose packed form fails its check.
bool granule_rebuilds(const std::vector<uint8_t>& main, uint64_t start, const GranuleInfo& g, int gr,
                      const uint8_t scfsi[4], int sample_rate_index, bool careful, GranuleValues& values) {
    BitReader reader(main.data(), main.size());
    reader.seek(size_t(start));
    if (!decode_granule(reader, g, gr, scfsi, sample_rate_index, values)) return false;
    // The decode must also end exactly at the granule's stated length, or later granules would be
    // read from the wrong place.
    if (reader.position() != start + g.part2_3_length) return false;
    if (!careful) return true;
    BitWriter writer;
    size_t written = 0;
    if (!encode_granule(writer, g, gr, scfsi, sample_rate_index, values, written)) return false;
    if (written != g.part2_3_length) return false;
    const std::vector<uint8_t>& bytes = writer.finish();
    BitReader again(bytes.data(), bytes.size());
    // Decoding moved the reader to the granule's end, so it goes back for the comparison.
    reader.seek(size_t(start));
    for (size_t left = written; left > 0;) {
        // Compares up to 16 bits at a time; 35 bits go as 16, 16 and 3, so nothing after the last
        // written bit is compared.
        int n = int(std::min<size_t>(left, 16));
        if (reader.read(n) != again.read(n)) return false;
        left -= size_t(n);
    }
    return true;
}

}  // namespace

bool looks_packed(const uint8_t* data, size_t size) {
    return size >= kPackedHeaderSize && std::memcmp(data, kMagic, 4) == 0;
}

bool pack(const uint8_t* data, size_t size, bool careful, std::vector<uint8_t>& packed, std::string& error) {
    std::vector<FrameSpan> frames;
    if (!split_frames(data, size, frames, error)) return false;

    std::vector<uint8_t> main;
    main.reserve(size);
    for (const FrameSpan& f : frames) {
        FrameHeader h;
        std::memcpy(h.bytes, data + f.offset, 4);
        // Leaves out the frame's prefix, so the main data of neighbouring frames becomes
        // contiguous and one bit position can run across frame borders.
        main.insert(main.end(), data + f.offset + h.prefix_length(), data + f.offset + f.length);
    }
    const uint64_t total_bits = uint64_t(main.size()) * 8;

    packed.clear();
    for (uint8_t b : kMagic) packed.push_back(b);
    packed.push_back(kFormatVersion);
    put_le(packed, size, 8);
    put_le(packed, frames.size(), 4);
    // Covers the original run, so the unpacker can check its final result against it.
    put_le(packed, kitcommon::crc32(data, size), 4);

    auto model = std::make_unique<FrameModel>();
    auto frame = std::make_unique<FrameData>();
    CoderState state;
    EncodeSide side(packed);
    BitReader reader(main.data(), main.size());
    side.main = &reader;

    uint64_t slot_start = 0;
    for (const FrameSpan& span : frames) {
        const uint8_t* p = data + span.offset;
        FrameData& f = *frame;
        std::memcpy(f.header.bytes, p, 4);
        const FrameHeader& h = f.header;
        const int channels = h.channels();
        const uint8_t* side_bytes = p + 4 + (h.protected_by_crc() ? 2 : 0);
        if (h.protected_by_crc()) {
            f.crc = uint16_t((p[4] << 8) | p[5]);
            // When the CRC matches, the unpacker computes it again from the header and side
            // information; otherwise it uses the stored value.
            f.crc_matches = f.crc == frame_crc(p, side_bytes, h.side_info_size());
        }
        read_side_info(side_bytes, channels, f.side);

        // main_data_begin counts bytes back from this frame's slot: 100 means the granules start
        // 800 bits earlier.
        uint64_t back = uint64_t(f.side.main_data_begin) * 8;
        uint64_t length = 0;
        for (int gr = 0; gr < 2; ++gr)
            for (int ch = 0; ch < channels; ++ch) length += f.side.granule[gr][ch].part2_3_length;
        // The granules must start inside the run, not before covered_end, and end within the main
        // data. With slot_start 2400 and back 800 they start at 1600, which fails if covered_end
        // is 1700. The first test comes first because the unsigned subtraction would otherwise
        // wrap.
        f.parsed = back <= slot_start && slot_start - back >= state.covered_end &&
                   slot_start - back + length <= total_bits;
        if (f.parsed) {
            uint64_t position = slot_start - back;
            for (int gr = 0; gr < 2; ++gr) {
                for (int ch = 0; ch < channels; ++ch) {
                    const GranuleInfo& g = f.side.granule[gr][ch];
                    f.raw[gr][ch] = !granule_rebuilds(main, position, g, gr, f.side.scfsi[ch], h.sample_rate_index(),
                                                      careful, f.values[gr][ch]);
                    // Advances by the stated length even for a raw granule, so one that fails to
                    // decode does not shift the next.
                    position += g.part2_3_length;
                }
            }
        }
        if (!model->code_frame(side, state, f)) {
            error = "internal error: frame model rejected its own input";
            return false;
        }
        // The next slot begins after this frame's own main data bytes, wherever its granules lay.
        slot_start += uint64_t(span.length - h.prefix_length()) * 8;
    }
    // Codes what remains of the main data after the last frame, up to its end.
    if (!model->code_final_gap(side, state, total_bits)) {
        error = "internal error: main data accounting";
        return false;
    }
    side.coder.finish();
    return true;
}

}  // namespace tarnmp3

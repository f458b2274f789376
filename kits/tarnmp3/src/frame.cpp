/*
 * Walks an MP3 stream frame by frame and turns the side information of a frame into fields and
 * back. The length of a frame comes from table lookups on its header, so valid() has to pass
 * before frame_length() is used. The reader and the writer of side information go through the same
 * fields in the same order and widths; a change to one needs the same change in the other.
 */
#include "frame.h"

#include <cstdio>

#include "bit_io.h"

namespace tarnmp3 {

namespace {

// Index 0 and index 15 hold no usable bitrate, and valid() turns both away.
const int kBitrateKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
const int kSampleRate[4] = {44100, 48000, 32000, 0};

// Band b covers the lines from entry b up to, but not including, entry b + 1; the closing 576 ends
// band 21. Rows follow the order of kSampleRate.
const uint16_t kLongBands[3][23] = {
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
};

}  // namespace

bool FrameHeader::valid() const {
    // The mask leaves out the lowest bit, which tells whether a CRC follows, so both 0xFA and 0xFB
    // pass.
    if (bytes[0] != 0xFF || (bytes[1] & 0xFE) != 0xFA) return false;
    int b = bitrate_index();
    return b != 0 && b != 15 && sample_rate_index() != 3;
}

size_t FrameHeader::frame_length() const {
    // Integer division drops the fraction: 128 kbps at 44100 Hz gives 144000 * 128 / 44100 = 417
    // bytes, or 418 with padding. Sample rate index 3 would divide by zero.
    return size_t(144 * 1000 * kBitrateKbps[bitrate_index()] / kSampleRate[sample_rate_index()] + padding());
}

bool split_frames(const uint8_t* data, size_t size, std::vector<FrameSpan>& frames, std::string& error) {
    frames.clear();
    size_t offset = 0;
    do {
        FrameHeader h;
        // offset stays below size after the first frame, so the subtraction cannot wrap. Empty
        // input also gets here, because the loop tests at its end, and fails as frame #0 at 0x0.
        bool ok = size - offset >= 4;
        if (ok) {
            for (int i = 0; i < 4; ++i) h.bytes[i] = data[offset + i];
            ok = h.valid() && h.frame_length() <= size - offset;
        }
        // Leftover bytes count as a break too: two frames of 417 bytes and 3 more bytes report
        // frame #2 at 0x342. The frames found before the break stay in the list.
        if (!ok) {
            char text[96];
            std::snprintf(text, sizeof text, "synching failure (frame #%i at 0x%X)", int(frames.size()),
                          unsigned(offset));
            error = text;
            return false;
        }
        frames.push_back({offset, h.frame_length()});
        offset += h.frame_length();
    } while (offset < size);
    return true;
}

void read_side_info(const uint8_t* bytes, int channels, SideInfo& info) {
    BitReader r(bytes, size_t(channels == 1 ? 17 : 32));
    info.main_data_begin = uint16_t(r.read(9));
    // The private bits fill the fields up to whole bytes: 9 + 5 + 4 + 2 * 59 = 136 bits for mono,
    // 9 + 3 + 8 + 4 * 59 = 256 for stereo.
    info.private_bits = uint8_t(r.read(channels == 1 ? 5 : 3));
    for (int ch = 0; ch < channels; ++ch)
        for (int b = 0; b < 4; ++b) info.scfsi[ch][b] = uint8_t(r.read(1));
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            GranuleInfo& g = info.granule[gr][ch];
            // Clears the fields that the branch below does not read, so no value of an earlier
            // frame stays in them.
            g = GranuleInfo{};
            g.part2_3_length = uint16_t(r.read(12));
            g.big_values = uint16_t(r.read(9));
            g.global_gain = uint8_t(r.read(8));
            g.scalefac_compress = uint8_t(r.read(4));
            g.window_switching = uint8_t(r.read(1));
            // Both branches take 22 bits, which keeps the side information at a fixed size.
            if (g.window_switching) {
                g.block_type = uint8_t(r.read(2));
                g.mixed_block = uint8_t(r.read(1));
                for (int i = 0; i < 2; ++i) g.table_select[i] = uint8_t(r.read(5));
                for (int i = 0; i < 3; ++i) g.subblock_gain[i] = uint8_t(r.read(3));
            } else {
                for (int i = 0; i < 3; ++i) g.table_select[i] = uint8_t(r.read(5));
                g.region0_count = uint8_t(r.read(4));
                g.region1_count = uint8_t(r.read(3));
            }
            g.preflag = uint8_t(r.read(1));
            g.scalefac_scale = uint8_t(r.read(1));
            g.count1_table = uint8_t(r.read(1));
        }
    }
}

void write_side_info(const SideInfo& info, int channels, uint8_t* bytes) {
    BitWriter w;
    w.put(info.main_data_begin, 9);
    w.put(info.private_bits, channels == 1 ? 5 : 3);
    for (int ch = 0; ch < channels; ++ch)
        for (int b = 0; b < 4; ++b) w.put(info.scfsi[ch][b], 1);
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            const GranuleInfo& g = info.granule[gr][ch];
            w.put(g.part2_3_length, 12);
            w.put(g.big_values, 9);
            w.put(g.global_gain, 8);
            w.put(g.scalefac_compress, 4);
            w.put(g.window_switching, 1);
            if (g.window_switching) {
                w.put(g.block_type, 2);
                w.put(g.mixed_block, 1);
                for (int i = 0; i < 2; ++i) w.put(g.table_select[i], 5);
                for (int i = 0; i < 3; ++i) w.put(g.subblock_gain[i], 3);
            } else {
                for (int i = 0; i < 3; ++i) w.put(g.table_select[i], 5);
                w.put(g.region0_count, 4);
                w.put(g.region1_count, 3);
            }
            w.put(g.preflag, 1);
            w.put(g.scalefac_scale, 1);
            w.put(g.count1_table, 1);
        }
    }
    // bytes needs room for 17 bytes with one channel and 32 with two.
    const std::vector<uint8_t>& out = w.finish();
    for (size_t i = 0; i < out.size(); ++i) bytes[i] = out[i];
}

uint16_t frame_crc(const uint8_t* header, const uint8_t* side_info, int side_info_size) {
    uint32_t crc = 0xFFFF;
    auto feed = [&crc](uint8_t byte) {
        for (int i = 7; i >= 0; --i) {
            // Bits go in from the top. From 0xFFFF, a 1 bit cancels the top bit and leaves 0xFFFE,
            // while a 0 bit gives 0xFFFE ^ 0x8005 = 0x7FFB.
            uint32_t bit = ((byte >> i) & 1u) ^ ((crc >> 15) & 1u);
            crc = (crc << 1) & 0xFFFF;
            if (bit) crc ^= 0x8005;
        }
    };
    feed(header[2]);
    feed(header[3]);
    for (int i = 0; i < side_info_size; ++i) feed(side_info[i]);
    return uint16_t(crc);
}

// The modulo keeps the invalid index 3 inside the table by giving it row 0.
const uint16_t* long_band_starts(int sample_rate_index) { return kLongBands[sample_rate_index % 3]; }

}  // namespace tarnmp3

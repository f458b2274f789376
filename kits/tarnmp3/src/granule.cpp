/*
 * Takes the main data of a granule apart into scale factors, quantized lines and leftover bits,
 * and writes the same bits again from them. decode_granule and encode_granule share
 * scalefactor_layout and granule_regions, so both agree on which fields exist and which table
 * codes which lines. Whatever the codes do not explain is kept as tail bits, so that the rebuilt
 * granule has its full length. Both return false for a granule they cannot represent.
 */
#include "granule.h"

#include <algorithm>
#include <cstring>

#include "huffman.h"

namespace tarnmp3 {

namespace {

// Bit lengths of the lower and upper scale factor bands, by scalefac_compress: 14 gives 4 and 2.
const uint8_t kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
const uint8_t kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
const uint8_t kScfsiBands[5] = {0, 6, 11, 16, 21};

int16_t decode_escaped_value(BitReader& reader, int magnitude, int linbits) {
    int v = magnitude;
    // 15 is the escape value: with 4 linbits reading 0110 the result is 15 + 6 = 21. The sign
    // follows the linbits, and zero has none.
    if (v == 15) v += int(reader.read(linbits));
    if (v && reader.read(1)) v = -v;
    return int16_t(v);
}

// Linbits and sign of one value, appended to bits.
uint32_t value_tail(uint32_t bits, int& count, int value, int linbits) {
    int m = value < 0 ? -value : value;
    if (linbits && m >= 15) {
        bits = (bits << linbits) | uint32_t(m - 15);
        count += linbits;
    }
    if (m) {
        bits = (bits << 1) | (value < 0 ? 1u : 0u);
        ++count;
    }
    return bits;
}

}  // namespace

// Lists the scale factors in the order they have in the bit stream. Slots 0 to 20 are long bands,
// and short bands follow from 21 with three windows each, up to slot 56, so the two kinds never
// share a slot.
void scalefactor_layout(const GranuleInfo& g, int granule, const uint8_t scfsi[4], ScalefactorLayout& layout) {
    layout.count = 0;
    int slen1 = kSlen1[g.scalefac_compress & 15];
    int slen2 = kSlen2[g.scalefac_compress & 15];
    auto add = [&layout](int slot, int length) {
        // A band without bits is left out, so each listed length is at least 1.
        if (length == 0) return;
        layout.slot[layout.count] = uint8_t(slot);
        layout.length[layout.count] = uint8_t(length);
        ++layout.count;
    };
    if (g.short_blocks()) {
        int first_short = 0;
        if (g.mixed_block) {
            for (int sfb = 0; sfb < 8; ++sfb) add(sfb, slen1);
            // The eight long bands take the place of the first three short ones.
            first_short = 3;
        }
        for (int sfb = first_short; sfb < 12; ++sfb)
            for (int w = 0; w < 3; ++w) add(21 + sfb * 3 + w, sfb < 6 ? slen1 : slen2);
        return;
    }
    for (int band = 0; band < 4; ++band) {
        // Sharing works only from granule 0 to granule 1; granule 0 carries all its bands whatever
        // the flags say.
        if (granule == 1 && scfsi[band]) continue;
        for (int sfb = kScfsiBands[band]; sfb < kScfsiBands[band + 1]; ++sfb) add(sfb, sfb < 11 ? slen1 : slen2);
    }
}

bool granule_regions(const GranuleInfo& g, int sample_rate_index, Regions& regions) {
    int big_end = g.big_values * 2;
    // big_values can go up to 511, or 1022 lines; past this test a pair always fits into the 576
    // lines.
    if (big_end > kLines) return false;
    int r1, r2;
    if (g.window_switching) {
        r1 = 36;
        r2 = kLines;
    } else {
        const uint16_t* bands = long_band_starts(sample_rate_index);
        // The counts can add up to 15 + 7 + 2 = 24, past the last entry, hence the limit of 22. At
        // 44100 Hz, counts 3 and 2 give starts 16 and 30.
        r1 = bands[std::min(g.region0_count + 1, 22)];
        r2 = bands[std::min(g.region0_count + g.region1_count + 2, 22)];
    }
    regions.big_end = big_end;
    // Cut to big_end so the regions never overlap or run past it. The band starts are all even, so
    // steps of two lines end exactly on a border.
    regions.region1_start = std::min(r1, big_end);
    regions.region2_start = std::min(r2, big_end);
    return true;
}

int region_end(const Regions& regions, int region) {
    return region == 0 ? regions.region1_start : region == 1 ? regions.region2_start : regions.big_end;
}

// Reads one granule from the current position of the reader. The loops are bounded by lines rather
// than bits, so the position is compared with the end after each part.
bool decode_granule(BitReader& reader, const GranuleInfo& g, int granule, const uint8_t scfsi[4],
                    int sample_rate_index, GranuleValues& values) {
    const size_t start = reader.position();
    const size_t end = start + g.part2_3_length;
    ScalefactorLayout layout;
    scalefactor_layout(g, granule, scfsi, layout);
    std::memset(values.scalefactor, 0, sizeof values.scalefactor);
    for (int i = 0; i < layout.count; ++i) values.scalefactor[layout.slot[i]] = uint8_t(reader.read(layout.length[i]));
    if (reader.position() > end) return false;

    Regions regions;
    if (!granule_regions(g, sample_rate_index, regions)) return false;
    int i = 0;
    for (int region = 0; region < 3; ++region) {
        const PairTable& table = pair_table(g.table_select[region]);
        // A table that cannot be used matters only if the region still has lines to code.
        if (i < region_end(regions, region) && !table.usable) return false;
        if (!table.decoder) {
            for (; i < region_end(regions, region); ++i) values.line[i] = 0;
            continue;
        }
        for (const int end_line = region_end(regions, region); i < end_line; i += 2) {
            int symbol = table.decoder->decode(reader);
            if (symbol < 0) return false;
            if (table.linbits) {
                values.line[i] = decode_escaped_value(reader, symbol >> 4, table.linbits);
                values.line[i + 1] = decode_escaped_value(reader, symbol & 15, table.linbits);
                continue;
            }
            // No linbits: both signs in one read.
            int x = symbol >> 4, y = symbol & 15;
            int n = (x != 0) + (y != 0);
            // The sign of x comes first, so with both values set it is the upper bit: 10 makes x
            // negative and y positive. With n at 0 both tests stop at the zero value, before the
            // shift by n - 1.
            uint32_t sign_bits = reader.read(n);
            if (y && (sign_bits & 1)) y = -y;
            if (x && ((sign_bits >> (n - 1)) & 1)) x = -x;
            values.line[i] = int16_t(x);
            values.line[i + 1] = int16_t(y);
        }
        if (reader.position() > end) return false;
    }

    const HuffmanDecoder& quads = quad_decoder(g.count1_table);
    values.count1_quads = 0;
    while (i + 4 <= kLines && reader.position() < end) {
        size_t before = reader.position();
        int symbol = quads.decode(reader);
        if (symbol < 0) return false;
        static const uint8_t kOnes[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
        int n = kOnes[symbol & 15];
        uint32_t signs = reader.read(n);
        if (reader.position() > end) {
            // A quad that runs past the end does not belong to the granule. The reader goes back,
            // and the bits left over become the tail.
            reader.seek(before);
            break;
        }
        for (int k = 0; k < 4; ++k) {
            // The top bit of the symbol belongs to the first line, and the signs come in the same
            // order for nonzero lines only.
            int v = (symbol >> (3 - k)) & 1;
            if (v) {
                --n;
                if ((signs >> n) & 1) v = -1;
            }
            values.line[i + k] = int16_t(v);
        }
        i += 4;
        ++values.count1_quads;
    }
    for (; i < kLines; ++i) values.line[i] = 0;

    // Cannot wrap, because each way to this point leaves the position at or before end.
    size_t tail = end - reader.position();
    if (tail > size_t(kMaxTailBits)) return false;
    values.tail_length = int(tail);
    std::memset(values.tail, 0, sizeof values.tail);
    for (size_t b = 0; b < tail; ++b) {
        if (reader.read(1)) values.tail[b >> 3] |= uint8_t(0x80 >> (b & 7));
    }
    return true;
}

// Writes what decode_granule took apart and measures the length itself instead of using
// part2_3_length, which the decoding side does not know yet. On false, bits already written stay
// in the writer and written is not set.
bool encode_granule(BitWriter& writer, const GranuleInfo& g, int granule, const uint8_t scfsi[4],
                    int sample_rate_index, const GranuleValues& values, size_t& written) {
    const size_t start = writer.bit_count();
    ScalefactorLayout layout;
    scalefactor_layout(g, granule, scfsi, layout);
    for (int i = 0; i < layout.count; ++i) {
        uint32_t v = values.scalefactor[layout.slot[i]];
        // A value too wide for its field would spill into the bits next to it.
        if (v >> layout.length[i]) return false;
        writer.put_bits_fast(v, layout.length[i]);
    }
    Regions regions;
    if (!granule_regions(g, sample_rate_index, regions)) return false;
    int i = 0;
    for (int region = 0; region < 3; ++region) {
        const PairTable& table = pair_table(g.table_select[region]);
        if (i < region_end(regions, region) && !table.usable) return false;
        for (const int end_line = region_end(regions, region); i < end_line; i += 2) {
            int x = values.line[i], y = values.line[i + 1];
            int ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
            if (ax > table.max_value || ay > table.max_value) return false;
            if (!table.words) continue;  // table 0 carries only zeros
            // The code word is chosen by values up to 15; what lies above goes into the linbits.
            int cx = std::min(ax, 15), cy = std::min(ay, 15);
            const tables::CodeWord& word = table.words[cx * table.width + cy];
            int count = 0;
            uint32_t tail = value_tail(0, count, x, table.linbits);
            tail = value_tail(tail, count, y, table.linbits);
            // Code and tail go out as one word when they fit into 32 bits; otherwise the shift
            // would push out the top of the code.
            if (word.length + count <= 32) {
                writer.put((uint32_t(word.code) << count) | tail, word.length + count);
            } else {
                writer.put(word.code, word.length);
                writer.put(tail, count);
            }
        }
    }
    if (i + values.count1_quads * 4 > kLines) return false;
    const tables::CodeWord* quads = quad_words(g.count1_table);
    for (int q = 0; q < values.count1_quads; ++q, i += 4) {
        int symbol = 0;
        for (int k = 0; k < 4; ++k) {
            int v = values.line[i + k];
            // Quad codes know only -1, 0 and 1.
            if (v < -1 || v > 1) return false;
            symbol |= (v != 0) << (3 - k);
        }
        int count = 0;
        uint32_t signs = 0;
        for (int k = 0; k < 4; ++k) signs = value_tail(signs, count, values.line[i + k], 0);
        writer.put((uint32_t(quads[symbol].code) << count) | signs, quads[symbol].length + count);
    }
    // A nonzero line past the coded ones has no place in the bit stream and would be lost without
    // notice.
    for (; i < kLines; ++i)
        if (values.line[i]) return false;
    for (int b = 0; b < values.tail_length; ++b) writer.put_bits_fast((values.tail[b >> 3] >> (7 - (b & 7))) & 1u, 1);
    written = writer.bit_count() - start;
    return true;
}

}  // namespace tarnmp3

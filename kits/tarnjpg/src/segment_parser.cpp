/*
 * Steps through the marker segments of a JPEG and gathers in HeaderState what a scan needs.
 * walk_segments checks each segment's length before a parser sees its body; the parsers then check
 * the contents and call fail on what is corrupt or unsupported. Frame, Huffman and quantisation
 * data accumulate across segments and calls, and parse_scan combines them into a ScanInfo. The
 * caller must keep the same state between calls and move pos past the entropy-coded data.
 */
#include "segment_parser.h"

#include <cstring>
#include <string>

#include "jpeg_error.h"

namespace tarnjpg {
namespace {

int ceil_div(int a, int b) { return (a + b - 1) / b; }

// Returns normally for every other marker, including C4, which lies among the frame markers but
// defines Huffman tables.
void refuse_unsupported_frame(int marker) {
    if (marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF)
        fail("lossless JPEG is not supported");
    if (marker == 0xC5 || marker == 0xC6 || marker == 0xCD || marker == 0xCE || marker == 0xDE ||
        marker == 0xDF)
        fail("hierarchical JPEG is not supported");
    if (marker == 0xC9 || marker == 0xCA || marker == 0xCC)
        fail("arithmetic coding is not supported");
}

void parse_frame(const uint8_t* p, int length, int marker, HeaderState& state) {
    if (state.have_frame) fail("more than one frame");
    if (length < 6) fail("corrupt frame header");
    if (p[0] != 8) fail("only 8-bit precision is supported");
    Frame& f = state.frame;
    f = Frame();
    f.marker = marker;
    f.progressive = marker == 0xC2;
    f.height = (p[1] << 8) | p[2];
    f.width = (p[3] << 8) | p[4];
    f.component_count = p[5];
    if (f.height == 0) fail("image height defined by DNL is not supported");
    if (f.width == 0) fail("corrupt frame header");
    if (f.component_count < 1 || f.component_count > 4) fail("unsupported number of components");
    // The exact length is what keeps the three-byte reads per component below inside the segment.
    if (length != 6 + 3 * f.component_count) fail("corrupt frame header");
    for (int c = 0; c < f.component_count; ++c) {
        FrameComponent& fc = f.components[c];
        fc.id = p[6 + 3 * c];
        fc.h = p[7 + 3 * c] >> 4;
        fc.v = p[7 + 3 * c] & 15;
        fc.quant_table = p[8 + 3 * c];
        if (fc.h < 1 || fc.h > 4 || fc.v < 1 || fc.v > 4 || fc.quant_table > 3)
            fail("corrupt frame header");
        for (int o = 0; o < c; ++o)
            if (f.components[o].id == fc.id) fail("duplicate component id");
        if (fc.h > f.hmax) f.hmax = fc.h;
        if (fc.v > f.vmax) f.vmax = fc.v;
    }
    // Blocks are counted twice: padded to whole MCUs, and as the component's own size needs. At
    // width 100 with hmax 2 there are 7 MCUs across, so a component with h = 2 has blocks_w 14 but
    // coded_w 13.
    f.mcus_x = ceil_div(f.width, 8 * f.hmax);
    f.mcus_y = ceil_div(f.height, 8 * f.vmax);
    for (int c = 0; c < f.component_count; ++c) {
        FrameComponent& fc = f.components[c];
        fc.blocks_w = f.mcus_x * fc.h;
        fc.blocks_h = f.mcus_y * fc.v;
        fc.coded_w = ceil_div(ceil_div(f.width * fc.h, f.hmax), 8);
        fc.coded_h = ceil_div(ceil_div(f.height * fc.v, f.vmax), 8);
    }
    state.have_frame = true;
}

// One segment may define several tables, each a class and id byte, 16 counts by code length, and
// as many symbols as the counts add up to. A later definition of the same slot replaces the
// earlier one.
void parse_huffman(const uint8_t* p, int length, HeaderState& state) {
    int at = 0;
    while (at < length) {
        if (at + 17 > length) fail("corrupt huffman table");
        int table_class = p[at] >> 4, id = p[at] & 15;
        if (table_class > 1 || id > 3) fail("corrupt huffman table");
        int total = 0;
        for (int i = 0; i < 16; ++i) total += p[at + 1 + i];
        if (total > 256 || at + 17 + total > length) fail("corrupt huffman table");
        HuffmanTable& table = table_class ? state.ac[id] : state.dc[id];
        table.define(p + at + 1, p + at + 17, total);
        at += 17 + total;
    }
}

void parse_quant(const uint8_t* p, int length, HeaderState& state) {
    int at = 0;
    while (at < length) {
        int precision = p[at] >> 4, id = p[at] & 15;
        if (precision > 1 || id > 3) fail("corrupt quantisation table");
        int size = precision ? 128 : 64;
        if (at + 1 + size > length) fail("corrupt quantisation table");
        // Once a scan has been seen, tables are still checked and stepped over but no longer
        // stored. Entries stay in the order the segment lists them.
        if (!state.quant_fixed)
            for (int k = 0; k < 64; ++k)
                state.quant[id][k] = precision ? uint16_t((p[at + 1 + 2 * k] << 8) | p[at + 2 + 2 * k])
                                               : p[at + 1 + k];
        at += 1 + size;
    }
}

void check_scan_tables(const ScanInfo& scan, bool dc_needed, bool ac_needed) {
    for (int i = 0; i < scan.component_count; ++i) {
        if (dc_needed && !scan.dc[i].defined()) fail("huffman table missing (DC)");
        if (ac_needed && !scan.ac[i].defined()) fail("huffman table missing (AC)");
    }
}

void parse_scan(const uint8_t* p, int length, HeaderState& state, ScanInfo& scan) {
    if (!state.have_frame) fail("scan before frame header");
    const Frame& f = state.frame;
    if (length < 1) fail("corrupt scan header");
    scan = ScanInfo();
    scan.component_count = p[0];
    // One count byte, two bytes per component and three parameter bytes: 10 for three components.
    if (scan.component_count < 1 || scan.component_count > 4 || length != 4 + 2 * scan.component_count)
        fail("corrupt scan header");
    int blocks_per_mcu = 0;
    for (int i = 0; i < scan.component_count; ++i) {
        int id = p[1 + 2 * i], td = p[2 + 2 * i] >> 4, ta = p[2 + 2 * i] & 15;
        int index = -1;
        // Scans name components by id, so the id is mapped to its index in the frame.
        for (int c = 0; c < f.component_count; ++c)
            if (f.components[c].id == id) index = c;
        if (index < 0 || td > 3 || ta > 3) fail("corrupt scan header");
        for (int o = 0; o < i; ++o)
            if (scan.component_index[o] == index) fail("corrupt scan header");
        scan.component_index[i] = index;
        // Tables are taken as they stand at this scan header, since later segments may redefine
        // the slots.
        scan.dc[i] = state.dc[td];
        scan.ac[i] = state.ac[ta];
        blocks_per_mcu += f.components[index].h * f.components[index].v;
    }
    // The limit of 10 applies to interleaved scans only; 2x2, 1x1 and 1x1 sampling gives 6.
    if (scan.component_count > 1 && blocks_per_mcu > 10) fail("corrupt scan header");
    const uint8_t* t = p + 1 + 2 * scan.component_count;
    scan.ss = t[0];
    scan.se = t[1];
    scan.ah = t[2] >> 4;
    scan.al = t[2] & 15;
    scan.restart_interval = state.restart_interval;
    if (!f.progressive) {
        if (scan.ss != 0 || scan.se != 63 || scan.ah != 0 || scan.al != 0)
            fail("unsupported sequential scan parameters");
        check_scan_tables(scan, true, true);
    } else {
        bool dc_scan = scan.ss == 0;
        // A progressive scan carries either DC alone or an AC band of a single component, never
        // both.
        if (scan.se > 63 || scan.ss > scan.se || (dc_scan && scan.se != 0) ||
            (!dc_scan && scan.component_count != 1) || scan.al > 13 || scan.ah > 13)
            fail("unsupported progressive scan parameters");
        // DC refinement writes raw bits and needs no table; AC scans need theirs in first and
        // refining passes alike.
        check_scan_tables(scan, dc_scan && scan.ah == 0, !dc_scan);
    }
    state.quant_fixed = true;
}

}  // namespace

WalkStop walk_segments(const uint8_t* data, size_t size, size_t& pos, HeaderState& state,
                       ScanInfo& scan) {
    while (true) {
        // A marker takes two bytes, so a single byte left over counts as the end.
        if (pos + 1 >= size) {
            pos = size;
            return WalkStop::EndOfData;
        }
        int marker = data[pos + 1];
        // Advances one byte only, so that in FF FF DA the second FF can still begin the marker.
        if (data[pos] != 0xFF || marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7)) {
            ++pos;
            continue;
        }
        // SOI and TEM have no length field; reading one would misplace everything after them.
        if (marker == 0xD8 || marker == 0x01) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9) {
            pos += 2;
            return WalkStop::EndOfImage;
        }
        if (pos + 4 > size) fail("truncated segment");
        int length = (data[pos + 2] << 8) | data[pos + 3];
        // The length counts its own two bytes but not the marker, so a segment ends at pos + 2 +
        // length and its body is length - 2 bytes.
        if (length < 2 || pos + 2 + size_t(length) > size) fail("truncated segment");
        const uint8_t* body = data + pos + 4;
        int body_length = length - 2;
        refuse_unsupported_frame(marker);
        switch (marker) {
            case 0xC0:
            case 0xC1:
            case 0xC2: parse_frame(body, body_length, marker, state); break;
            case 0xC4: parse_huffman(body, body_length, state); break;
            case 0xDB: parse_quant(body, body_length, state); break;
            // fail does not return, so control cannot fall into the next case.
            case 0xDC: fail("DNL marker is not supported");
            case 0xDD:
                if (body_length != 2) fail("corrupt restart interval");
                state.restart_interval = (body[0] << 8) | body[1];
                break;
            case 0xDA:
                parse_scan(body, body_length, state, scan);
                // Leaves pos on the first entropy-coded byte, where scan decoding starts.
                pos += 2 + size_t(length);
                return WalkStop::Scan;
            // Other segments, such as application data and comments, are stepped over by their
            // length.
            default: break;
        }
        pos += 2 + size_t(length);
    }
}

}  // namespace tarnjpg

/*
 * Splits a JPEG at its scans and joins it again. read_jpeg alternates between walking header
 * segments and decoding entropy-coded data, which yields byte pieces, coefficients and quirks per
 * scan. interpret_pieces rebuilds frame and scans from the pieces alone, and write_jpeg
 * interleaves the pieces with re-encoded scans. The counts tie these together: n scans go with n
 * quirks and n + 1 pieces.
 */
#include "jpeg_layout.h"

#include <cstring>

#include "jpeg_error.h"
#include "scan_decoder.h"
#include "scan_encoder.h"
#include "segment_parser.h"

namespace tarnjpg {
namespace {

void take_frame(const HeaderState& state, JpegLayout& layout) {
    layout.frame = state.frame;
    std::memcpy(layout.quant, state.quant, sizeof layout.quant);
}

}  // namespace

// The check comes before anything is sized, so a few header bytes cannot demand huge arrays: a
// 1,000-byte file may claim at most 8 * 1000 + 4096 = 12,096 blocks.
void allocate_coefficients(const Frame& frame, uint64_t jpeg_size, Coefficients& coefficients) {
    // Every block costs a sequential scan two bits at least, and a progressive
    // DC scan one; far more blocks than that cannot come from these bytes.
    if (frame.total_blocks() > 8 * jpeg_size + 4096) fail("image dimensions out of proportion to the data");
    for (int c = 0; c < frame.component_count; ++c) {
        const FrameComponent& fc = frame.components[c];
        coefficients.component[c] = ZeroedArray<int16_t>(size_t(fc.blocks_w) * size_t(fc.blocks_h) * 64);
    }
}

void read_jpeg(const uint8_t* data, size_t size, JpegLayout& layout, Coefficients& coefficients) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) fail("not a JPEG");
    HeaderState state;
    size_t piece_start = 0, pos = 0;
    while (true) {
        ScanInfo scan;
        if (walk_segments(data, size, pos, state, scan) != WalkStop::Scan) break;
        if (layout.scans.empty()) {
            take_frame(state, layout);
            allocate_coefficients(layout.frame, size, coefficients);
        }
        layout.pieces.emplace_back(data + piece_start, data + pos);
        ScanQuirks quirks;
        size_t end = decode_scan(data, size, pos, layout.frame, scan, coefficients, quirks);
        layout.scans.push_back(scan);
        layout.quirks.push_back(std::move(quirks));
        piece_start = pos = end;
    }
    if (layout.scans.empty()) fail("no scan in the JPEG");
    layout.pieces.emplace_back(data + piece_start, data + size);
}

void interpret_pieces(JpegLayout& layout) {
    if (layout.pieces.size() < 2 || layout.quirks.size() != layout.pieces.size() - 1)
        fail("damaged packed data");
    // One state runs through the pieces in order, so what an earlier piece defined can still serve
    // a later scan.
    HeaderState state;
    layout.scans.clear();
    for (size_t i = 0; i + 1 < layout.pieces.size(); ++i) {
        const std::vector<uint8_t>& piece = layout.pieces[i];
        size_t pos = 0;
        ScanInfo scan;
        // Each piece but the last must end exactly where its scan's coded data would begin, as
        // read_jpeg cut it.
        if (walk_segments(piece.data(), piece.size(), pos, state, scan) != WalkStop::Scan ||
            pos != piece.size())
            fail("damaged packed data");
        if (i == 0) take_frame(state, layout);
        layout.scans.push_back(scan);
    }
}

std::vector<uint8_t> write_jpeg(const JpegLayout& layout, Coefficients& coefficients, size_t expected_size) {
    std::vector<uint8_t> out;
    out.reserve(expected_size);
    for (size_t i = 0; i < layout.pieces.size(); ++i) {
        out.insert(out.end(), layout.pieces[i].begin(), layout.pieces[i].end());
        // The last piece has no scan after it.
        if (i < layout.scans.size()) encode_scan(layout.frame, layout.scans[i], coefficients, layout.quirks[i], out);
    }
    return out;
}

}  // namespace tarnjpg

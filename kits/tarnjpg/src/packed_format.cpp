#include "packed_format.h"

#include <cstring>

#include "byte_io.h"
#include "byte_model.h"
#include "coefficient_model.h"
#include "crc32.h"
#include "jpeg_error.h"
#include "jpeg_layout.h"

namespace tarnjpg {
namespace {

std::vector<uint8_t> serialize_side_info(const JpegLayout& layout) {
    std::vector<uint8_t> out;
    put_varint(out, layout.pieces.size());
    for (const std::vector<uint8_t>& piece : layout.pieces) {
        put_varint(out, piece.size());
        out.insert(out.end(), piece.begin(), piece.end());
    }
    for (const ScanQuirks& quirks : layout.quirks) {
        put_varint(out, quirks.padding.size());
        for (const auto& [interval, bits] : quirks.padding) {
            put_varint(out, interval);
            out.push_back(bits);
        }
    }
    return out;
}

void parse_side_info(const std::vector<uint8_t>& side, JpegLayout& layout) {
    ByteReader in(side.data(), side.size());
    size_t piece_count = in.length();
    if (piece_count < 2) ByteReader::damaged();
    layout.pieces.resize(piece_count);
    for (std::vector<uint8_t>& piece : layout.pieces) {
        size_t n = in.length();
        const uint8_t* p = in.take(n);
        piece.assign(p, p + n);
    }
    layout.quirks.resize(piece_count - 1);
    for (ScanQuirks& quirks : layout.quirks) {
        size_t n = in.length();
        uint64_t previous = 0;
        for (size_t i = 0; i < n; ++i) {
            uint64_t interval = in.varint();
            if (interval > 0xFFFFFFFFu || (i > 0 && interval <= previous)) ByteReader::damaged();
            previous = interval;
            quirks.padding.emplace_back(uint32_t(interval), in.byte());
        }
    }
    if (in.remaining() != 0) ByteReader::damaged();
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t get_u32(ByteReader& in) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(in.byte()) << (8 * i);
    return v;
}

std::vector<uint8_t> pack_layout(const JpegLayout& layout, Coefficients& coefficients, size_t size, uint32_t crc,
                                 unsigned threads) {
    std::vector<uint8_t> out(kPackedMagic, kPackedMagic + 4);
    out.push_back(kPackedVersion);
    put_varint(out, size);
    put_u32(out, crc);
    std::vector<uint8_t> side = serialize_side_info(layout);
    std::vector<uint8_t> side_coded;
    encode_bytes(side, side_coded);
    put_varint(out, side.size());
    put_varint(out, side_coded.size());
    out.insert(out.end(), side_coded.begin(), side_coded.end());
    std::vector<std::vector<uint8_t>> bands = encode_coefficients(layout.frame, layout.quant, coefficients, threads);
    put_varint(out, bands.size());
    for (const std::vector<uint8_t>& band : bands) put_varint(out, band.size());
    for (const std::vector<uint8_t>& band : bands) out.insert(out.end(), band.begin(), band.end());
    return out;
}

struct Unpacked {
    std::vector<uint8_t> jpeg;
    uint64_t claimed_size = 0;
    uint32_t claimed_crc = 0;
};

// Rebuilds the JPEG; the caller compares it with the size and CRC stored,
// so that packing can tell a file it cannot reproduce from damaged data.
Unpacked unpack_unchecked(const uint8_t* data, size_t size, unsigned threads, uint64_t max_output) {
    if (!looks_packed(data, size)) fail("not packed JPEG data");
    ByteReader in(data + 4, size - 4);
    if (in.byte() != kPackedVersion) fail("unsupported packed format version");
    Unpacked result;
    uint64_t jpeg_size = result.claimed_size = in.varint();
    if (jpeg_size > kMaxExpansion * size + (1u << 20) || (max_output && jpeg_size > max_output))
        fail("damaged packed data");
    result.claimed_crc = get_u32(in);
    size_t side_size = size_t(in.varint());
    if (side_size > 2 * jpeg_size + 1024) ByteReader::damaged();
    size_t side_coded_size = in.length();
    std::vector<uint8_t> side = decode_bytes(in.take(side_coded_size), side_coded_size, side_size);

    JpegLayout layout;
    parse_side_info(side, layout);
    side = {};
    interpret_pieces(layout);
    Coefficients coefficients;
    allocate_coefficients(layout.frame, jpeg_size, coefficients);

    size_t band_count = in.length();
    std::vector<size_t> band_sizes(band_count);
    for (size_t& s : band_sizes) s = in.length();
    std::vector<BandData> bands;
    for (size_t s : band_sizes) bands.push_back({in.take(s), s});
    if (in.remaining() != 0) ByteReader::damaged();
    decode_coefficients(layout.frame, layout.quant, bands, coefficients, threads);
    result.jpeg = write_jpeg(layout, coefficients, size_t(jpeg_size));
    return result;
}

}  // namespace

bool looks_packed(const uint8_t* data, size_t size) {
    return size >= 5 && std::memcmp(data, kPackedMagic, 4) == 0;
}

std::vector<uint8_t> pack_jpeg(const uint8_t* data, size_t size, unsigned threads) {
    std::vector<uint8_t> out;
    {
        JpegLayout layout;
        Coefficients coefficients;
        read_jpeg(data, size, layout, coefficients);
        out = pack_layout(layout, coefficients, size, crc32(data, size), threads);
    }
    // The check is a full unpack: the same code a later unpack runs.
    Unpacked check = unpack_unchecked(out.data(), out.size(), threads, 0);
    if (check.jpeg.size() != size || std::memcmp(check.jpeg.data(), data, size) != 0)
        fail("cannot reproduce this JPEG's entropy data");
    return out;
}

std::vector<uint8_t> unpack_jpeg(const uint8_t* data, size_t size, unsigned threads, uint64_t max_output) {
    Unpacked result = unpack_unchecked(data, size, threads, max_output);
    if (result.jpeg.size() != result.claimed_size ||
        crc32(result.jpeg.data(), result.jpeg.size()) != result.claimed_crc)
        fail("damaged packed data");
    return std::move(result.jpeg);
}

}  // namespace tarnjpg

/*
 * Turns a JPEG into the packed form and back. Packing reads the file into layout and coefficients,
 * writes the head, reads that head back, and codes the bands under the frame and quantisers so
 * recovered, so both directions work from the same data. Unpacking reads head and bands, decodes
 * the coefficients, rebuilds the file and compares it with the stored size and CRC. Writers and
 * readers come in pairs (pack_head with read_head, put_bands with read_bands) and must agree field
 * by field, as the format carries no tags.
 */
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

// The quirk lists go out without a count of their own: parse_side_info takes it as one less than
// the number of pieces, so the layout must hold exactly that many.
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
    // There is a scan between each two pieces, so fewer than two pieces would leave no scan at
    // all.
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
            // Intervals must rise strictly and fit 32 bits. The test on i lets the first one be 0,
            // which equals the initial `previous`; a list 3, 3 is refused.
            if (interval > 0xFFFFFFFFu || (i > 0 && interval <= previous)) ByteReader::damaged();
            previous = interval;
            quirks.padding.emplace_back(uint32_t(interval), in.byte());
        }
    }
    if (in.remaining() != 0) ByteReader::damaged();
}

// Lowest byte first, whatever the machine's own order: 0x12345678 goes out as 78 56 34 12.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t get_u32(ByteReader& in) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(in.byte()) << (8 * i);
    return v;
}

// Everything before the band streams: header, pieces and quirks.
std::vector<uint8_t> pack_head(const JpegLayout& layout, size_t size, uint32_t crc) {
    std::vector<uint8_t> out(kPackedMagic, kPackedMagic + 4);
    out.push_back(kPackedVersion);
    put_varint(out, size);
    put_u32(out, crc);
    std::vector<uint8_t> side = serialize_side_info(layout);
    std::vector<uint8_t> side_coded;
    encode_bytes(side, side_coded);
    // The raw size is stored beside the coded one because decode_bytes has to be told how many
    // bytes to produce.
    put_varint(out, side.size());
    put_varint(out, side_coded.size());
    out.insert(out.end(), side_coded.begin(), side_coded.end());
    return out;
}

// All sizes precede all contents, so read_bands knows every length before it takes the first band.
void put_bands(std::vector<uint8_t>& out, const std::vector<std::vector<uint8_t>>& bands) {
    put_varint(out, bands.size());
    for (const std::vector<uint8_t>& band : bands) put_varint(out, band.size());
    for (const std::vector<uint8_t>& band : bands) out.insert(out.end(), band.begin(), band.end());
}

// What the head of a packed form tells an unpack, and where the bands begin.
struct Head {
    JpegLayout layout;
    uint64_t jpeg_size = 0;
    uint32_t crc = 0;
    int version = kPackedVersion;
    // Offset from the start of the packed form, magic included.
    size_t bands_at = 0;
};

// The fixed 1 MiB leaves room for tiny inputs: 1000 packed bytes may claim up to 1024 * 1000 +
// 1048576 = 2072576 bytes.
bool believable(uint64_t jpeg_size, size_t packed_size, uint64_t max_output) {
    return jpeg_size <= kMaxExpansion * packed_size + (1u << 20) && (!max_output || jpeg_size <= max_output);
}

// `packed_size`: of the whole packed form, of which `data` may be the head.
Head read_head(const uint8_t* data, size_t size, size_t packed_size, uint64_t max_output) {
    // This also establishes that five bytes exist, so the subtraction below cannot wrap and the
    // version byte can be read.
    if (!looks_packed(data, size)) fail("not packed JPEG data");
    ByteReader in(data + 4, size - 4);
    Head head;
    head.version = in.byte();
    // Earlier formats differ only in how the coefficients are modelled.
    if (head.version < 1 || head.version > kPackedVersion) fail("unsupported packed format version");
    uint64_t jpeg_size = head.jpeg_size = in.varint();
    // Must come before the side information is decoded, since the limit on its size is derived
    // from jpeg_size: a claim of 5000 bytes allows 11024.
    if (!believable(jpeg_size, packed_size, max_output)) fail("damaged packed data");
    head.crc = get_u32(in);
    size_t side_size = size_t(in.varint());
    if (side_size > 2 * jpeg_size + 1024) ByteReader::damaged();
    size_t side_coded_size = in.length();
    std::vector<uint8_t> side = decode_bytes(in.take(side_coded_size), side_coded_size, side_size);
    parse_side_info(side, head.layout);
    side = {};
    interpret_pieces(head.layout);
    head.bands_at = size - in.remaining();
    return head;
}

std::vector<BandData> read_bands(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    size_t band_count = in.length();
    std::vector<size_t> band_sizes(band_count);
    for (size_t& s : band_sizes) s = in.length();
    std::vector<BandData> bands;
    for (size_t s : band_sizes) bands.push_back({in.take(s), s});
    // The bands must fill the rest of the data exactly; trailing bytes count as damage.
    if (in.remaining() != 0) ByteReader::damaged();
    return bands;
}

struct Unpacked {
    std::vector<uint8_t> jpeg;
    uint64_t claimed_size = 0;
    uint32_t claimed_crc = 0;
};

// Rebuilds the JPEG; the caller compares it with the size and CRC stored.
Unpacked unpack_unchecked(const uint8_t* data, size_t size, unsigned threads, uint64_t max_output) {
    Head head = read_head(data, size, size, max_output);
    Coefficients coefficients;
    allocate_coefficients(head.layout.frame, head.jpeg_size, coefficients);
    std::vector<BandData> bands = read_bands(data + head.bands_at, size - head.bands_at);
    // The stored version is passed on, not kPackedVersion, so that data of an earlier format is
    // decoded under its own model.
    decode_coefficients(head.layout.frame, head.layout.quant, bands, coefficients, threads, head.version);
    Unpacked result;
    result.claimed_size = head.jpeg_size;
    result.claimed_crc = head.crc;
    result.jpeg = write_jpeg(head.layout, coefficients, size_t(head.jpeg_size));
    return result;
}

// Whether coefficients laid out for one frame can be read as the other's.
bool same_geometry(const Frame& a, const Frame& b) {
    // Equal component counts are established first, so the loop's index is valid for both frames.
    if (a.component_count != b.component_count || a.mcus_y != b.mcus_y) return false;
    for (int c = 0; c < a.component_count; ++c)
        if (a.components[c].blocks_w != b.components[c].blocks_w ||
            a.components[c].blocks_h != b.components[c].blocks_h)
            return false;
    return true;
}

}  // namespace

bool looks_packed(const uint8_t* data, size_t size) {
    // Four bytes of magic and one of version; the size is tested first so that memcmp stays within
    // the data.
    return size >= 5 && std::memcmp(data, kPackedMagic, 4) == 0;
}

// The check is an unpack: the head is read back as an unpack reads it, the
// coefficients are coded under what that gives while each band is decoded as
// it is written (model_bits.h), and the JPEG is rebuilt from the coefficients
// so decided.
std::vector<uint8_t> pack_jpeg(const uint8_t* data, size_t size, unsigned threads) {
    JpegLayout layout;
    Coefficients coefficients;
    read_jpeg(data, size, layout, coefficients);
    std::vector<uint8_t> out = pack_head(layout, size, kitcommon::crc32(data, size));
    // (The size is believed here; once the bands are in, it is checked.)
    Head head = read_head(out.data(), out.size(), size, 0);
    // The head was read from a buffer that ends with it, so the bands must begin exactly at its
    // end.
    if (head.bands_at != out.size() || head.jpeg_size != size) fail("cannot reproduce this JPEG's entropy data");
    // The coefficients were laid out for the original frame but are about to be addressed through
    // the recovered one; different block counts would pick the wrong blocks.
    if (!same_geometry(layout.frame, head.layout.frame)) fail("cannot reproduce this JPEG's entropy data");
    Coefficients decoded;
    allocate_coefficients(head.layout.frame, head.jpeg_size, decoded);
    put_bands(out, encode_coefficients(head.layout.frame, head.layout.quant, coefficients, decoded, threads));
    coefficients = {};
    // Repeats what an unpack will demand, now with the real packed size: read_head above was given
    // the JPEG's size in its place. The band list is parsed again too, and its length must match
    // the plan for this frame.
    if (!believable(size, out.size(), 0) ||
        read_bands(out.data() + head.bands_at, out.size() - head.bands_at).size() !=
        size_t(plan_bands(head.layout.frame).band_count))
        fail("cannot reproduce this JPEG's entropy data");
    // The last word is a byte comparison with the input, so a packed form is returned only if the
    // rebuilt file equals it.
    std::vector<uint8_t> check = write_jpeg(head.layout, decoded, size);
    if (check.size() != size || std::memcmp(check.data(), data, size) != 0)
        fail("cannot reproduce this JPEG's entropy data");
    return out;
}

std::vector<uint8_t> unpack_jpeg(const uint8_t* data, size_t size, unsigned threads, uint64_t max_output) {
    Unpacked result = unpack_unchecked(data, size, threads, max_output);
    if (result.jpeg.size() != result.claimed_size ||
        kitcommon::crc32(result.jpeg.data(), result.jpeg.size()) != result.claimed_crc)
        fail("damaged packed data");
    // `result.jpeg` is a member, not a local variable, so without the move the return would copy
    // the whole file.
    return std::move(result.jpeg);
}

}  // namespace tarnjpg

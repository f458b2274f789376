/*
 * Codes bytes bit by bit, top bit first, each under a context of the previous byte and the current
 * byte's bits so far; encoder and decoder must step through the same contexts.
 */
#include "byte_model.h"

#include <memory>

#include "binary_coder.h"
#include "jpeg_error.h"

namespace tarnjpg {
namespace {

struct ByteContexts {
    // The second index is a leading one followed by the bits so far: after 1, 0 it is 6.
    kitcoder::AdaptiveBit bit[256][256];
};

}  // namespace

void encode_bytes(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out) {
    auto ctx = std::make_unique<ByteContexts>();
    kitcoder::Encoder encoder(out);
    uint8_t previous = 0;
    for (uint8_t byte : bytes) {
        int node = 1;
        for (int b = 7; b >= 0; --b) {
            int bit = (byte >> b) & 1;
            encoder.encode(ctx->bit[previous][node], bit);
            node = (node << 1) | bit;
        }
        previous = byte;
    }
    encoder.finish();
}

std::vector<uint8_t> decode_bytes(const uint8_t* data, size_t size, size_t count) {
    auto ctx = std::make_unique<ByteContexts>();
    kitcoder::Decoder decoder(data, size);
    std::vector<uint8_t> bytes;
    bytes.reserve(count);
    uint8_t previous = 0;
    for (size_t i = 0; i < count; ++i) {
        int node = 1;
        while (node < 256) node = (node << 1) | decoder.decode(ctx->bit[previous][node]);
        // The node is now 256 plus the byte; the cast drops the leading one.
        previous = uint8_t(node);
        bytes.push_back(previous);
        // Checked every 1024 bytes, so a large count over short data stops early.
        if ((i & 1023) == 0 && decoder.overrun()) fail("damaged packed data");
    }
    if (decoder.overrun()) fail("damaged packed data");
    return bytes;
}

}  // namespace tarnjpg

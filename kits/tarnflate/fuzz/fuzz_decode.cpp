// Arbitrary bytes as a deflate stream: decode must never crash, and whatever
// it accepts must rebuild to exactly the bytes it consumed.
#include <cstdlib>

#include <cstring>

#include "tarnflate/memory_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks a small piece size so that piece joins are exercised.
    uint64_t piece = 256u << (data[0] & 7);
    tarnflate::MemoryInputStream in(data + 1, size - 1);
    tarnflate::VectorOutputStream out;
    std::vector<unsigned char> recon;
    uint64_t consumed = 0;
    tarnflate::Options options;
    options.refuse_unprofitable = false;
    options.threads = 2;
    if (!tarnflate::decode(out, recon, consumed, in, 0, piece, nullptr, options)) return 0;
    if (consumed > size - 1) std::abort();
    tarnflate::VectorOutputStream rebuilt;
    if (!tarnflate::reencode(rebuilt, recon, out.data, nullptr)) std::abort();
    if (rebuilt.data.size() != consumed || std::memcmp(rebuilt.data.data(), data + 1, size_t(consumed)) != 0)
        std::abort();
    return 0;
}

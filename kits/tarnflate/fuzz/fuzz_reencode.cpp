// Arbitrary bytes as reconstruction data: reencode must fail or finish
// cleanly, reading no more unpacked data than it was given.
#include <cstring>

#include "tarnflate/memory_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes set the length of the unpacked data, made of a
    // repeating pattern so that matches have something to find.
    size_t length = size_t(data[0]) << 8 | data[1];
    std::vector<unsigned char> unpacked(length);
    for (size_t i = 0; i < length; ++i) unpacked[i] = (unsigned char)("abcabdabe"[i % 9] + (i / 300));
    std::vector<unsigned char> recon(data + 2, data + size);
    tarnflate::MemoryInputStream in(unpacked.data(), unpacked.size());
    tarnflate::VectorOutputStream out;
    tarnflate::Options options;
    options.threads = 2;
    tarnflate::reencode(out, recon, in, length, nullptr, options);
    return 0;
}

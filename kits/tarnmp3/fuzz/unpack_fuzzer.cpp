// Packed data from the fuzzer, behind the kit's magic and version so that
// every input reaches the decoder. It must fail or succeed cleanly.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "packed_format.h"
#include "tarnmp3/tarnmp3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> packed(tarnmp3::kMagic, tarnmp3::kMagic + 4);
    packed.push_back(tarnmp3::kFormatVersion);
    packed.insert(packed.end(), data, data + size);
    tarnmp3::Converter converter;
    converter.setup(packed.data(), tarnmp3::Kind::Memory, packed.size(), nullptr, tarnmp3::Kind::Memory);
    std::vector<unsigned char> out;
    char message[256];
    converter.convert(&out, message);
    return 0;
}

// Packing arbitrary bytes that start like a JPEG must refuse cleanly or pack
// something that unpacks to the same bytes (the pack checks that itself).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarnjpg/tarnjpg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input{0xFF, 0xD8};
    input.insert(input.end(), data, data + size);
    tarnjpg::Converter converter;
    converter.set_threads(1);
    converter.setup(input.data(), tarnjpg::Kind::Memory, input.size(), nullptr, tarnjpg::Kind::Memory);
    std::vector<unsigned char> output;
    char message[256];
    converter.convert(&output, message);
    return 0;
}

// Frame-shaped data from the fuzzer: a valid first header is put in front
// so that inputs get past the frame walk into the granule parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarnmp3/tarnmp3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> mp3 = {0xFF, 0xFB, 0x90, 0x64};
    mp3.insert(mp3.end(), data, data + size);
    tarnmp3::Converter converter;
    converter.setup(mp3.data(), tarnmp3::Kind::Memory, mp3.size(), nullptr, tarnmp3::Kind::Memory);
    std::vector<unsigned char> packed;
    char message[256];
    if (converter.convert(&packed, message)) {
        tarnmp3::Converter back;
        back.setup(packed.data(), tarnmp3::Kind::Memory, packed.size(), nullptr, tarnmp3::Kind::Memory);
        std::vector<unsigned char> restored;
        if (!back.convert(&restored, message) || restored != mp3) std::abort();
    }
    return 0;
}

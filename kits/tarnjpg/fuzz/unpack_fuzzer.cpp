// Unpacking arbitrary bytes must fail cleanly or give a JPEG: no crash, hang,
// over-read or allocation beyond the bound given.
#include <cstddef>
#include <cstdint>

#include "jpeg_error.h"
#include "packed_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        tarnjpg::unpack_jpeg(data, size, 1, 1 << 20);
    } catch (const tarnjpg::JpegError&) {
    }
    return 0;
}

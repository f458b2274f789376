// Packs or unpacks one file and reports sizes, time and peak memory, for the
// benchmark script: "<input bytes> <output bytes> <seconds> <peak KiB>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarnjpg/tarnjpg.h"

// Peak resident memory of this program image, in KiB. (getrusage would
// count the parent's pages before exec as well.)
static long peak_kib() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(f);
    return kib;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tarnjpg_cli INPUT OUTPUT [THREADS]\n");
        return 2;
    }
    tarnjpg::Converter converter;
    converter.set_threads(argc > 3 ? unsigned(std::atoi(argv[3])) : 1);
    converter.setup(argv[1], tarnjpg::Kind::File, 0, argv[2], tarnjpg::Kind::File);
    char message[256];
    auto start = std::chrono::steady_clock::now();
    bool ok = converter.convert(nullptr, message);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        std::printf("error: %s\n", message);
        return 1;
    }
    auto size_of = [](const char* name) {
        std::FILE* f = std::fopen(name, "rb");
        if (!f) return -1L;
        std::fseek(f, 0, SEEK_END);
        long n = std::ftell(f);
        std::fclose(f);
        return n;
    };
    std::printf("%ld %ld %.6f %ld\n", size_of(argv[1]), size_of(argv[2]), seconds, peak_kib());
    return 0;
}

#include "jpeg_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fixtures {
namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tarnjpg_tests_" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

struct FolderCleanup {
    ~FolderCleanup() {
        std::error_code ignored;
        fs::remove_all(folder(), ignored);
    }
} cleanup;

Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

int counter = 0;

Bytes run_tool(const std::string& command_line, const fs::path& output) {
    std::string command = command_line + " > '" + output.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return read_all(output);
}

}  // namespace

bool tools_available() {
    return std::system("command -v cjpeg >/dev/null 2>&1 && command -v jpegtran >/dev/null 2>&1") == 0;
}

std::string picture(int width, int height, bool gray) {
    fs::path path = folder() / ("picture_" + std::to_string(width) + "x" + std::to_string(height) +
                                (gray ? ".pgm" : ".ppm"));
    if (fs::exists(path)) return path.string();
    std::mt19937 random(uint32_t(width * 7919 + height));
    std::normal_distribution<double> noise(0.0, 6.0);
    std::string header = (gray ? "P5\n" : "P6\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes data(header.begin(), header.end());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double shade = 128 + 80 * std::sin(x * 0.07) * std::cos(y * 0.05);
            bool disc = (x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2) < height * height / 9;
            double texture = ((x / 4 + y / 4) % 2) * 20.0;
            for (int c = 0; c < (gray ? 1 : 3); ++c) {
                double v = shade + (disc ? 60.0 - 40 * c : 0) + texture * (c == 1) + noise(random);
                data.push_back(uint8_t(std::clamp(v, 0.0, 255.0)));
            }
        }
    write_all(path, data);
    return path.string();
}

Bytes cjpeg(const std::string& options, int width, int height, bool gray) {
    fs::path out = folder() / ("made_" + std::to_string(counter++) + ".jpg");
    return run_tool("cjpeg " + options + " '" + picture(width, height, gray) + "'", out);
}

std::string scan_script(const std::string& text) {
    fs::path path = folder() / ("scans_" + std::to_string(counter++) + ".txt");
    write_all(path, Bytes(text.begin(), text.end()));
    return path.string();
}

Bytes jpegtran(const std::string& options, const Bytes& jpeg) {
    fs::path in = folder() / ("in_" + std::to_string(counter++) + ".jpg");
    fs::path out = folder() / ("out_" + std::to_string(counter++) + ".jpg");
    write_all(in, jpeg);
    return run_tool("jpegtran " + options + " '" + in.string() + "'", out);
}

Bytes without_huffman_tables(const Bytes& jpeg) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        int marker = jpeg[pos + 1];
        size_t length = size_t(jpeg[pos + 2] << 8 | jpeg[pos + 3]);
        if (marker == 0xDA) break;
        if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + long(pos), jpeg.begin() + long(pos + 2 + length));
        pos += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + long(pos), jpeg.end());
    return out;
}

}  // namespace fixtures

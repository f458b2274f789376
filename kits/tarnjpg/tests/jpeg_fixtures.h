// JPEG fixtures made at run time with cjpeg/jpegtran from a generated
// picture, in a temporary folder that lives as long as the test program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<unsigned char>;

bool tools_available();

// A photo-like picture (smooth shading, edges, texture, noise) as PPM or PGM.
std::string picture(int width, int height, bool gray);

// cjpeg with `options` on a picture of the given size.
Bytes cjpeg(const std::string& options, int width = 96, int height = 64, bool gray = false);

// A cjpeg -scans script with the given text; returns its path.
std::string scan_script(const std::string& text);

// jpegtran with `options` applied to `jpeg`.
Bytes jpegtran(const std::string& options, const Bytes& jpeg);

// The JPEG without any DHT segment, as Motion JPEG frames come.
Bytes without_huffman_tables(const Bytes& jpeg);

}  // namespace fixtures

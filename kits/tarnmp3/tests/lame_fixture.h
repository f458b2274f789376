// MP3 fixtures made at test time (a synthetic WAV encoded by lame) and a
// conversion helper shared by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnmp3_test {

bool lame_available();

// Encodes `seconds` of a music-like signal (or digital silence) at 44.1 kHz
// with the given lame options (e.g. "-b 128 -m j"). Returns an empty vector
// when lame fails.
std::vector<uint8_t> make_mp3(const std::string& lame_options, double seconds, int channels = 2, bool silent = false);

// Offset of the first frame after any ID3v2 tag and the length of the run
// of frames without a trailing ID3v1 tag.
void frame_run(const std::vector<uint8_t>& file, size_t& offset, size_t& length);

std::string temp_path(const std::string& name);

// One memory-to-memory conversion; message receives the kit's text.
bool convert_memory(const uint8_t* data, size_t size, std::vector<unsigned char>& out, std::string& message);
bool convert_memory(const std::vector<uint8_t>& data, std::vector<unsigned char>& out, std::string& message);

}  // namespace tarnmp3_test

/*
 * Builds the tests' MP3 data and wraps the converter for them. make_mp3 synthesizes a WAV in
 * memory, writes it to a temporary file, runs the lame command on it and reads the result back,
 * removing both files afterwards. frame_run then finds the part between the tags, which the tests
 * hand to convert_memory. The signal comes from fixed formulas and a fixed noise seed, so equal
 * arguments give equal WAV data.
 */
#include "lame_fixture.h"

#include "tarnmp3/tarnmp3.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tarnmp3_test {

namespace {

// WAV fields are little-endian: 44100 (0xAC44) goes through put32 as 44 AC 00 00.
void put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// Chords with vibrato, a percussive noise burst per beat and a quiet bed of
// noise: enough variety for long, short and mixed blocks.
std::string music_wav(double seconds, int channels, bool silent) {
    const int rate = 44100;
    const uint32_t samples = uint32_t(seconds * rate);
    std::string wav = "RIFF";
    // The RIFF size counts the 36 header bytes after this field plus the samples. For 1.5 s of
    // stereo that is 66150 * 4 + 36 = 264636.
    put32(wav, 36 + samples * 2 * uint32_t(channels));
    wav += "WAVEfmt ";
    put32(wav, 16);
    put16(wav, 1);
    put16(wav, uint32_t(channels));
    put32(wav, rate);
    put32(wav, rate * 2 * uint32_t(channels));
    put16(wav, 2 * uint32_t(channels));
    put16(wav, 16);
    wav += "data";
    put32(wav, samples * 2 * uint32_t(channels));
    uint32_t noise = 12345;
    const double notes[4] = {220.0, 277.18, 329.63, 440.0};
    for (uint32_t i = 0; i < samples; ++i) {
        double t = double(i) / rate;
        double beat = std::fmod(t, 0.5);
        for (int ch = 0; ch < channels; ++ch) {
            double v = 0;
            for (int n = 0; n < 4; ++n) {
                double f = notes[n] * (1 + 0.003 * std::sin(2 * M_PI * 5 * t)) * (ch ? 1.002 : 1.0);
                v += 0.12 * std::sin(2 * M_PI * f * t + n) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.25 * t + n));
            }
            noise = noise * 1103515245u + 12345u;
            double white = (double((noise >> 8) & 0xFFFF) / 32768.0) - 1.0;
            // The burst restarts every half second and fades to about 14% after 50 ms. Tones reach
            // at most 4 * 0.12 = 0.48 and noise 0.52, so the sum stays within 1.
            v += white * (0.02 + 0.5 * std::exp(-beat * 40));
            int s = silent ? 0 : int(std::lround(std::max(-1.0, std::min(1.0, v)) * 30000));
            put16(wav, uint32_t(uint16_t(int16_t(s))));
        }
    }
    return wav;
}

}  // namespace

bool convert_memory(const uint8_t* data, size_t size, std::vector<unsigned char>& out, std::string& message) {
    tarnmp3::Converter c;
    c.setup(data, tarnmp3::Kind::Memory, size, nullptr, tarnmp3::Kind::Memory);
    // Read into message on success and on failure, so it must hold a terminated string beforehand.
    char text[256] = "unset";
    bool ok = c.convert(&out, text);
    message = text;
    return ok;
}

bool convert_memory(const std::vector<uint8_t>& data, std::vector<unsigned char>& out, std::string& message) {
    return convert_memory(data.data(), data.size(), out, message);
}

std::string temp_path(const std::string& name) {
    // The process id keeps test programs running at the same time from sharing files.
    return std::string("/tmp/tarnmp3_test_") + std::to_string(getpid()) + "_" + name;
}

bool lame_available() { return std::system("lame --version >/dev/null 2>&1") == 0; }

std::vector<uint8_t> make_mp3(const std::string& lame_options, double seconds, int channels, bool silent) {
    static int counter = 0;
    std::string base = temp_path("fixture" + std::to_string(counter++));
    std::string wav_name = base + ".wav", mp3_name = base + ".mp3";
    {
        // The inner scope closes the stream, so the WAV is completely written before lame opens
        // it.
        std::ofstream wav(wav_name, std::ios::binary);
        wav << music_wav(seconds, channels, silent);
    }
    std::string command = "lame --quiet " + lame_options + " " + wav_name + " " + mp3_name + " 2>/dev/null";
    std::vector<uint8_t> mp3;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(mp3_name, std::ios::binary);
        mp3.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(wav_name.c_str());
    std::remove(mp3_name.c_str());
    return mp3;
}

void frame_run(const std::vector<uint8_t>& file, size_t& offset, size_t& length) {
    offset = 0;
    if (file.size() >= 10 && file[0] == 'I' && file[1] == 'D' && file[2] == '3') {
        // An ID3v2 size has 7 bits per byte and leaves out the 10-byte tag header: bytes 0, 0, 2,
        // 1 mean 257, so the frames start at 267.
        offset = 10 + ((size_t(file[6]) << 21) | (size_t(file[7]) << 14) | (size_t(file[8]) << 7) | file[9]);
    }
    size_t end = file.size();
    if (end >= 128 && file[end - 128] == 'T' && file[end - 127] == 'A' && file[end - 126] == 'G') end -= 128;
    // A tag size reaching past the end gives length 0 instead of wrapping around.
    length = end > offset ? end - offset : 0;
}

}  // namespace tarnmp3_test

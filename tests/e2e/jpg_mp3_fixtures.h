#pragma once
// Fixtures for the JPG and MP3 end-to-end tests: pictures and sound made in code and
// encoded by cjpeg and lame, and a reader of the records of an uncompressed container.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sandbox.h"

inline bool tool_available(const std::string& name) {
  return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

// The fixture tools come with the test set-up (libjpeg-turbo-progs, lame); a missing
// one is a broken set-up, not a reason to pass quietly.
#define REQUIRE_TOOL(name) ASSERT_TRUE(tool_available(name)) << name " is not installed"

// Runs `tool options in [to_stdout] > out` inside the sandbox on `input` and returns
// what it wrote.
inline Bytes run_tool(const Sandbox& box, const std::string& tool, const std::string& options, const Bytes& input,
                      const std::string& extension, const std::string& to_stdout = "") {
  box.write("fixture.in" + extension, input);
  const std::string command = "cd '" + box.dir().string() + "' && " + tool + " " + options + " fixture.in" + extension +
                              " " + to_stdout + " > fixture.out 2> /dev/null";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  Bytes output = box.read("fixture.out");
  fs::remove(box.path("fixture.in" + extension));
  fs::remove(box.path("fixture.out"));
  return output;
}

// A photo-like picture: smooth gradients with some texture, so the encoders make
// realistic coefficient statistics.
inline Bytes make_ppm(int width, int height, unsigned seed) {
  Bytes ppm = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
  const Bytes noise = random_bytes(size_t(width) * height, seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int n = (uint8_t(noise[size_t(y) * width + x]) & 31) - 16;
      const int r = int(128 + 100 * std::sin((x + seed) * 0.05) + n);
      const int g = int(128 + 90 * std::cos(y * 0.04 + x * 0.01) + n);
      const int b = (x * 255 / width + y * 255 / height) / 2 + n;
      for (int v : {r, g, b}) ppm.push_back(char(v < 0 ? 0 : v > 255 ? 255 : v));
    }
  return ppm;
}

inline Bytes cjpeg(const Sandbox& box, const std::string& options, int width, int height, unsigned seed) {
  return run_tool(box, "cjpeg", options, make_ppm(width, height, seed), ".ppm");
}

// The frame without its DHT segments, as Motion JPEG writers leave it.
inline Bytes strip_huffman_tables(const Bytes& jpeg) {
  Bytes out = jpeg.substr(0, 2);
  size_t at = 2;
  while (at + 4 <= jpeg.size() && uint8_t(jpeg[at]) == 0xFF) {
    const uint8_t marker = uint8_t(jpeg[at + 1]);
    if (marker == 0xDA) break;
    const size_t length = size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3]);
    if (marker != 0xC4) out += jpeg.substr(at, length + 2);
    at += length + 2;
  }
  return out + jpeg.substr(at);
}

// 16-bit PCM at 44.1 kHz: a chord with vibrato and a little noise.
inline Bytes make_wav(double seconds, int channels, unsigned seed) {
  const int rate = 44100;
  const size_t samples = size_t(seconds * rate);
  const uint32_t data_size = uint32_t(samples * channels * 2);
  auto le = [](Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(char(v >> (8 * i)));
  };
  Bytes wav = "RIFF";
  le(wav, 36 + data_size, 4);
  wav += "WAVEfmt ";
  le(wav, 16, 4);
  le(wav, 1, 2);
  le(wav, uint32_t(channels), 2);
  le(wav, rate, 4);
  le(wav, uint32_t(rate * channels * 2), 4);
  le(wav, uint32_t(channels * 2), 2);
  le(wav, 16, 2);
  wav += "data";
  le(wav, data_size, 4);
  const Bytes noise = random_bytes(samples, seed);
  for (size_t i = 0; i < samples; ++i) {
    const double t = double(i) / rate;
    for (int c = 0; c < channels; ++c) {
      double v = 0.3 * std::sin(2 * M_PI * (220 + 3 * std::sin(5 * t)) * t) + 0.2 * std::sin(2 * M_PI * 330 * t + c) +
                 0.1 * std::sin(2 * M_PI * 440 * (1 + c * 0.01) * t) + (int8_t(noise[i]) / 128.0) * 0.02;
      le(wav, uint32_t(uint16_t(int16_t(v * 32767 * (0.6 + 0.4 * std::sin(t * (1 + seed)))))), 2);
    }
  }
  return wav;
}

inline Bytes lame(const Sandbox& box, const std::string& options, double seconds, int channels, unsigned seed) {
  return run_tool(box, "lame", "--quiet " + options, make_wav(seconds, channels, seed), ".wav", "-");
}

// One record of an uncompressed container body, with where its bytes lay in the input.
struct MediaRecord {
  uint8_t flag = 0;
  uint8_t type = 0;
  uint64_t input_offset = 0;
  uint64_t length = 0;         // input bytes the record covers
  uint64_t packed_length = 0;  // stream records only
  size_t vli_offset = 0;       // where the length VLI sits in the container
};

inline uint64_t read_vli_at(const Bytes& b, size_t& at) {
  uint64_t value = 0, weight = 1;
  for (;;) {
    const uint8_t byte = uint8_t(b.at(at++));
    value += (byte & 127) * weight;
    if (byte < 128) return value;
    weight <<= 7;
    value += weight;
  }
}

// Reads a method-0 container holding only uncompressed runs and JPG or MP3 records.
inline std::vector<MediaRecord> media_records(const Bytes& container) {
  std::vector<MediaRecord> records;
  size_t at = container.find('\0', 7) + 1;
  uint64_t offset = 0;
  while (at < container.size()) {
    MediaRecord r;
    r.flag = uint8_t(container[at++]);
    r.input_offset = offset;
    if (r.flag != 0) r.type = uint8_t(container[at++]);
    r.vli_offset = at;
    r.length = read_vli_at(container, at);
    if (r.flag == 0) {
      at += r.length;
    } else {
      r.packed_length = read_vli_at(container, at);
      at += r.packed_length;
    }
    offset += r.length;
    records.push_back(r);
  }
  EXPECT_EQ(at, container.size());
  return records;
}

inline std::vector<MediaRecord> stream_records(const std::vector<MediaRecord>& records) {
  std::vector<MediaRecord> streams;
  for (const MediaRecord& r : records)
    if (r.flag != 0) streams.push_back(r);
  return streams;
}

// Tarnelizes `data` as in.bin under `ini` and hands back the run; the container is
// left as in.trx and the input removed, ready for a restore.
inline RunResult tarnelize_media(const Sandbox& box, const Bytes& data, const std::string& ini) {
  box.ini(ini);
  box.write("in.bin", data);
  fs::remove(box.path("in.trx"));
  RunResult r = box.run({"in.bin"});
  fs::remove(box.path("in.bin"));
  return r;
}

inline RunResult restore_media(const Sandbox& box) {
  fs::remove(box.path("in.bin"));
  return box.run({"in.trx"});
}

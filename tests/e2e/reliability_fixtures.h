#pragma once
// One small, real file of every stream kind the program claims, and the round
// trip every reliability case ends with: whatever the program made of a file,
// restoring it must give the file back byte for byte and leave no temporary
// file behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../unit/gif_test_encoder.h"
#include "base64_bzip2_fixtures.h"
#include "deflate_fixtures.h"
#include "jpg_mp3_fixtures.h"
#include "sandbox.h"

namespace reliability {

struct Sample {
  std::string kind;
  Bytes bytes;
};

inline Bytes base64_text(const Bytes& data, const std::string& eol) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes out, line;
  for (size_t at = 0; at < data.size(); at += 3) {
    const size_t left = data.size() - at;
    const uint32_t v = uint32_t(uint8_t(data[at])) << 16 | (left > 1 ? uint32_t(uint8_t(data[at + 1])) << 8 : 0) |
                       (left > 2 ? uint32_t(uint8_t(data[at + 2])) : 0);
    line += alphabet[v >> 18];
    line += alphabet[(v >> 12) & 63];
    line += left > 1 ? alphabet[(v >> 6) & 63] : '=';
    line += left > 2 ? alphabet[v & 63] : '=';
    if (line.size() == 76) {
      out += line + eol;
      line.clear();
    }
  }
  return out + line + eol;
}

inline Bytes mime_mail(const Bytes& attachment) {
  return "From: a@example.org\r\nSubject: test\r\nMIME-Version: 1.0\r\n"
         "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64_text(attachment, "\r\n") + "\r\n";
}

inline Bytes small_gif() {
  TestGif gif;
  gif.width = 64;
  gif.height = 48;
  gif.global_colours = 64;
  TestGifImage frame;
  frame.width = 64;
  frame.height = 48;
  frame.lzw.code_size = 6;
  frame.rows = test_pixels(64 * 48, 64, 7);
  gif.images.push_back(frame);
  const GifBytes bytes = build_test_gif(gif);
  return Bytes(bytes.begin(), bytes.end());
}

// cjpeg and lame come with the test set-up; the other kinds are made in code.
inline std::vector<Sample> intact_samples(const Sandbox& box) {
  const Bytes text = text_bytes(30000);
  std::vector<Sample> samples = {
      {"ZIP", zip_archive({{"a.txt", text}, {"b.txt", text_bytes(9000)}})},
      {"GZIP", gzip_member(text, 8, "a.txt")},
      {"PNG", png_image(96, 64, 2000)},
      {"PDF", pdf_document({pdf_flate_object(1, "", text), pdf_flate_object(2, "", text_bytes(5000))})},
      {"GIF", small_gif()},
      {"Base64", mime_mail(gzip_member(text_bytes(8000)))},
      {"bZip2", b64bz2::bz2(text)},
  };
  if (tool_available("cjpeg")) samples.push_back({"JPEG", cjpeg(box, "-quality 85", 96, 64, 3)});
  if (tool_available("lame")) samples.push_back({"MP3", lame(box, "-b 128", 0.6, 2, 5)});
  return samples;
}

struct Scanned {
  RunResult scan;
  RunResult restore;
};

// Tarnelizes `input` as `name` under `ini`, then restores it from the
// container alone and checks the bytes that come back.
inline Scanned expect_round_trip(const Sandbox& box, const Bytes& input, const std::string& ini,
                                 const std::string& name = "in.bin") {
  Scanned s;
  box.ini(ini);
  box.write(name, input);
  s.scan = box.run({name});
  EXPECT_TRUE(s.scan.exit_code == 0 || s.scan.exit_code == 2) << s.scan.exit_code << "\n" << s.scan.out;
  const std::string stem = name.substr(0, name.rfind('.'));
  EXPECT_TRUE(box.exists(stem + ".trx"));
  EXPECT_EQ(box.read(name), input) << "the input was modified";
  fs::remove(box.path(name));
  s.restore = box.run({stem + ".trx"});
  EXPECT_EQ(s.restore.exit_code, 0) << s.restore.out;
  EXPECT_TRUE(box.read(name) == input) << "restored file differs (" << input.size() << " bytes)";
  EXPECT_TRUE(box.temp_files().empty());
  fs::remove(box.path(name));
  fs::remove(box.path(stem + ".trx"));
  return s;
}

}  // namespace reliability

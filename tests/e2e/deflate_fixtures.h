#pragma once
// Inputs for the deflate-based formats, built with zlib so that every case
// documents the exact bytes it feeds the program.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sandbox.h"

inline Bytes deflate_bytes(const Bytes& data, int level = 9, int window_bits = -15, int mem_level = 8) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, window_bits, mem_level, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&s, uLong(data.size())) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = uInt(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = uInt(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline Bytes zlib_bytes(const Bytes& data, int level = 9) { return deflate_bytes(data, level, 15); }

inline Bytes le16(unsigned v) { return Bytes{char(v & 255), char((v >> 8) & 255)}; }
inline Bytes le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline Bytes be32(uint32_t v) {
  return Bytes{char(v >> 24), char((v >> 16) & 255), char((v >> 8) & 255), char(v & 255)};
}

inline uint32_t crc_of(const Bytes& b) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(b.data()), uInt(b.size())));
}

// A GZIP member: header with the given flags and optional parts, deflate data, trailer.
inline Bytes gzip_member(const Bytes& data, unsigned flags = 0, const std::string& name = "",
                         const Bytes& extra = "", int level = 9) {
  Bytes out = Bytes("\x1f\x8b\x08", 3) + char(flags) + le32(1700000000) + char(2) + char(3);
  if (flags & 4) out += le16(unsigned(extra.size())) + extra;
  if (flags & 8) out += name + '\0';
  if (flags & 16) out += Bytes("a comment", 9) + '\0';
  if (flags & 2) out += le16(crc_of(out) & 0xFFFF);
  return out + deflate_bytes(data, level) + le32(crc_of(data)) + le32(uint32_t(data.size()));
}

// A ZIP archive of deflated (method 8) or stored (method 0) entries with its
// central directory.
struct ZipEntry {
  std::string name;
  Bytes data;
  int method = 8;
  Bytes extra = "";
};

inline Bytes zip_archive(const std::vector<ZipEntry>& entries) {
  Bytes local, central;
  for (const ZipEntry& e : entries) {
    const Bytes packed = e.method == 8 ? deflate_bytes(e.data, 6) : e.data;
    const Bytes common = le16(20) + le16(0) + le16(unsigned(e.method)) + le32(0x5A215A21) + le32(crc_of(e.data)) +
                         le32(uint32_t(packed.size())) + le32(uint32_t(e.data.size())) +
                         le16(unsigned(e.name.size())) + le16(unsigned(e.extra.size()));
    central += Bytes("PK\1\2", 4) + le16(20) + common + le16(0) + le16(0) + le16(0) + le32(0) +
               le32(uint32_t(local.size())) + e.name + e.extra;
    local += Bytes("PK\3\4", 4) + common + e.name + e.extra + packed;
  }
  return local + central + Bytes("PK\5\6", 4) + le16(0) + le16(0) + le16(unsigned(entries.size())) +
         le16(unsigned(entries.size())) + le32(uint32_t(central.size())) + le32(uint32_t(local.size())) + le16(0);
}

inline Bytes png_chunk(const std::string& type, const Bytes& data, bool true_crc = true) {
  const uint32_t crc = true_crc ? crc_of(type + data) : 0xDEADBEEF;
  return be32(uint32_t(data.size())) + type + data + be32(crc);
}

// A grey 8-bit PNG whose zLib stream is split into IDAT chunks of `chunk` bytes.
inline Bytes png_image(unsigned width, unsigned height, size_t chunk, bool true_crcs = true) {
  Bytes raw;
  for (unsigned y = 0; y < height; ++y) {
    raw += '\0';
    for (unsigned x = 0; x < width; ++x) raw += char((x * 3 + y * 5 + (x * y) / 7) & 255);
  }
  const Bytes z = zlib_bytes(raw, 6);
  Bytes out = Bytes("\x89PNG\r\n\x1a\n", 8) +
              png_chunk("IHDR", be32(width) + be32(height) + Bytes("\x08\x00\x00\x00\x00", 5));
  for (size_t at = 0; at < z.size(); at += chunk) out += png_chunk("IDAT", z.substr(at, chunk), true_crcs);
  return out + png_chunk("IEND", "");
}

// A PDF object holding one Flate stream with the given dictionary entries.
inline Bytes pdf_flate_object(int number, const std::string& dictionary, const Bytes& data,
                              const std::string& line_end = "\n") {
  const Bytes z = zlib_bytes(data);
  return std::to_string(number) + " 0 obj\n<< " + dictionary + " /Length " + std::to_string(z.size()) +
         " /Filter /FlateDecode >>\nstream" + line_end + z + "\nendstream\nendobj\n";
}

inline Bytes pdf_document(const std::vector<Bytes>& objects) {
  Bytes out = "%PDF-1.4\n";
  for (const Bytes& o : objects) out += o;
  return out + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " >>\n%%EOF\n";
}

inline Bytes swf_file(const Bytes& body) {
  const Bytes z = zlib_bytes(body);
  return Bytes("CWS", 3) + char(10) + le32(uint32_t(body.size() + 8)) + z;
}

// Bytes that pass no signature test and do not look like deflate data.
inline Bytes filler(size_t n, unsigned seed) {
  Bytes b = random_bytes(n, seed);
  for (char& c : b) {
    if ((c & 0x0F) == 8) c ^= 1;  // no zLib header can start here
  }
  return b;
}

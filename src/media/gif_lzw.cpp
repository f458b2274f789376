/*
 * Holds the shared parts of the codec: colour table construction, the diff record and the string
 * table. The diff record is a flat byte run that the scan side appends to and the restore side
 * walks entry by entry, with the current entry kept parsed. The string table forgets its contents
 * by moving to a new epoch.
 */
#include "media/gif_lzw.h"

#include <cstring>

std::optional<GifColorTable> gif_make_color_table(int entries, const uint8_t* rgb) {
  int bit_size = 1;
  while (bit_size < 8 && (1 << bit_size) < entries) ++bit_size;
  // Six entries stop at bit size 3 and fail because 8 is not 6; 300 stop at 8 and fail against
  // 256.
  if (entries < 2 || entries != (1 << bit_size)) return std::nullopt;
  GifColorTable table;
  table.entries = entries;
  table.bit_size = bit_size;
  table.rgb.assign(rgb, rgb + size_t(entries) * 3);
  return table;
}

namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(uint8_t(value >> 24));
  out.push_back(uint8_t(value >> 16));
  out.push_back(uint8_t(value >> 8));
  out.push_back(uint8_t(value));
}

uint32_t get_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

size_t entry_length(uint8_t kind) { return kind > 1 ? 9 : 5; }

}  // namespace

GifDiffRecord GifDiffRecord::for_replay(const uint8_t* data, size_t size) {
  GifDiffRecord record;
  record.bytes.assign(data, data + size);
  record.parse_current();
  return record;
}

void GifDiffRecord::append(GifDiffKind kind, uint32_t code_position, uint32_t code) {
  bytes.push_back(uint8_t(kind));
  put_be32(bytes, code_position);
  if (uint8_t(kind) > 1) put_be32(bytes, code);
  position = bytes.size();
}

void GifDiffRecord::parse_current() {
  current_.reset();
  if (position >= bytes.size()) return;
  GifDiffEntry entry;
  entry.kind = bytes[position];
  // A record cut short inside an entry is damaged; such an entry is never due.
  if (bytes.size() - position < entry_length(entry.kind)) return;
  entry.position = get_be32(&bytes[position + 1]);
  if (entry.kind > 1) entry.code = get_be32(&bytes[position + 5]);
  current_ = entry;
}

void GifDiffRecord::skip() {
  // The step may land past the end on a cut entry; parsing then leaves no current entry.
  if (position < bytes.size()) position += entry_length(bytes[position]);
  parse_current();
}

// Slots start zeroed and the epoch at 1, so untouched slots miss.
GifStringTable::GifStringTable() : slots(new uint32_t[size_t(4096) * 256]()) {}

void GifStringTable::clear() {
  // The epoch lives in the 20 bits above the code; start over before it wraps.
  if (++epoch == (1u << 20)) {
    // Without the wipe, slots stamped in an earlier round would match again once the epoch
    // repeats.
    std::memset(slots.get(), 0, sizeof(uint32_t) * 4096 * 256);
    epoch = 1;
  }
}

/*
 * Keeps a stack of fixed-size name slots in blocks that are allocated on first use, with one
 * atomic count of the slots that are complete. Appending a level fills the slots above the count
 * and then raises it; releasing a level just lowers it, so the blocks stay for later levels.
 * Clean-up walks the slots below the count and unlinks their names without a lock or an
 * allocation.
 */
#include "recursion/temp_file_list.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "app/errors.h"

namespace {

constexpr size_t slots_per_block = 1024;
constexpr size_t block_count = 8192;  // room for every level number at once

using Slot = char[temp_slot_size];

struct TempFileTable {
  std::array<std::atomic<Slot*>, block_count> blocks{};
  std::atomic<size_t> published{0};
};

TempFileTable table;

Slot& slot_at(size_t index) {
  return table.blocks[index / slots_per_block].load(std::memory_order_acquire)[index % slots_per_block];
}

void ensure_block_for(size_t index) {
  const size_t block = index / slots_per_block;
  if (block >= block_count) fatal(1, KeyWait::no, "ERROR: Too many temporary files\n");
  if (!table.blocks[block].load(std::memory_order_acquire)) {
    // The trailing parentheses zero the block before its pointer is stored, so a reader that loads
    // the pointer finds empty names.
    Slot* fresh = new Slot[slots_per_block]();
    table.blocks[block].store(fresh, std::memory_order_release);
  }
}

}  // namespace

void temp_list_append_level(const std::array<std::string, temp_slots_per_level>& names) {
  const size_t first = table.published.load(std::memory_order_acquire);
  for (size_t k = 0; k < temp_slots_per_level; ++k) {
    ensure_block_for(first + k);
    Slot& slot = slot_at(first + k);
    std::memset(slot, 0, temp_slot_size);
    std::strncpy(slot, names[k].c_str(), temp_slot_size - 1);
  }
  // Publish only complete slots: the handler never reads past this count.
  table.published.store(first + temp_slots_per_level, std::memory_order_release);
}

void temp_list_release_level() {
  const size_t count = table.published.load(std::memory_order_acquire);
  // A release without a matching append stays at 0 instead of wrapping the unsigned count.
  table.published.store(count >= temp_slots_per_level ? count - temp_slots_per_level : 0,
                        std::memory_order_release);
}

size_t temp_list_slot_count() { return table.published.load(std::memory_order_acquire); }

bool remove_listed_temp_files() {
  const size_t count = table.published.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    const Slot& slot = slot_at(i);
    if (slot[0] == '~') unlink(slot);
  }
  return count > 0;
}

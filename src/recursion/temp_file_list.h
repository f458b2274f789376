#pragma once
#include <array>
#include <cstddef>
#include <string>

// The names of every temporary file that may exist right now, for clean-up
// on interruption. The interrupt handler reads this table at any moment, so
// it is built from fixed blocks that are never moved or freed once published:
// the handler sees either a complete slot or none.
constexpr size_t temp_slot_size = 20;
constexpr size_t temp_slots_per_level = 8;

// Appends one level's eight slots (an empty string leaves a slot unnamed).
void temp_list_append_level(const std::array<std::string, temp_slots_per_level>& names);
// Gives back the eight slots appended last.
void temp_list_release_level();
size_t temp_list_slot_count();

// Deletes every listed file whose name begins with "~"; safe inside a
// signal handler. Returns whether the table had slots at all.
bool remove_listed_temp_files();

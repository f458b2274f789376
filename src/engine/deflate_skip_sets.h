#pragma once
#include <cstdint>
#include <set>

// Positions where intense or brute mode must not try again because a format
// step already decoded a stream there and could not reproduce it.
struct SkipSet {
  std::set<int64_t> positions;

  void add(int64_t position) { positions.insert(position); }
  // Drops entries the scan has passed; true (and the entry is dropped) when
  // `position` itself is listed, meaning: skip the test here.
  bool consume(int64_t position);
};

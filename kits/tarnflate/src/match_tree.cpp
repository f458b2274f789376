#include "match_tree.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "deflate_tables.h"

namespace tarnflate {

namespace {

constexpr int kHashBits = 16;
constexpr uint32_t kEmpty = UINT32_MAX;
// Above the distance reach, so a slot is never reused while its entry can
// still be reached.
constexpr uint32_t kWindowSlots = 1u << 16;
constexpr uint32_t kSlotMask = kWindowSlots - 1;

uint32_t hash3(const uint8_t* p) {
    return ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
}

unsigned extend(const uint8_t* a, const uint8_t* b, unsigned len, unsigned limit) {
    if constexpr (std::endian::native == std::endian::little) {
        while (len + 8 <= limit) {
            uint64_t x, y;
            std::memcpy(&x, a + len, 8);
            std::memcpy(&y, b + len, 8);
            if (x != y) return len + unsigned(std::countr_zero(x ^ y) >> 3);
            len += 8;
        }
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}

}  // namespace

MatchTree::MatchTree(const uint8_t* data, uint64_t end, unsigned depth)
    : data_(data), end_(end), depth_(std::min(depth, 65535u)) {}

void MatchTree::restart() {
    next_ = 0;
    heads_.assign(size_t(1) << kHashBits, Head{kEmpty, 0});
    nodes_.resize(kWindowSlots);
}

void MatchTree::collect(uint64_t begin, uint64_t end) {
    if (collected_ && begin == begin_ && end == collected_end_) return;
    if (heads_.empty() || begin < next_) restart();
    collected_ = false;
    while (next_ < begin) {
        prefetch(next_);
        insert(next_, false);
    }
    begin_ = begin;
    collected_end_ = end;
    offsets_.resize(size_t(end - begin) + 1);
    found_.clear();
    for (uint64_t pos = begin; pos < end; ++pos) {
        offsets_[pos - begin] = uint32_t(found_.size());
        prefetch(pos);
        insert(uint32_t(pos), true);
    }
    offsets_[end - begin] = uint32_t(found_.size());
    collected_ = true;
}

// The trees are too large for the caches and are entered in no order:
// the heads of the positions a little ahead, and the roots of those nearer,
// are fetched while this one descends.
void MatchTree::prefetch(uint64_t pos) const {
    constexpr uint64_t kHeadAhead = 16, kRootAhead = 4;
    if (pos + kHeadAhead + kMinMatch <= end_) __builtin_prefetch(&heads_[hash3(data_ + pos + kHeadAhead)]);
    if (pos + kRootAhead + kMinMatch <= end_) {
        uint32_t root = heads_[hash3(data_ + pos + kRootAhead)].root;
        if (root != kEmpty) __builtin_prefetch(&nodes_[root & kSlotMask]);
    }
}

// The new position becomes its tree's root: the old tree is split along the
// descent into the strings below and above it. The descent meets, newest
// first, every entry that is nearer than all entries sharing more with it.
void MatchTree::insert(uint32_t pos, bool keep) {
    next_ = pos + 1;
    if (pos + uint64_t(kMinMatch) > end_) return;
    const uint8_t* here = data_ + pos;
    unsigned limit = unsigned(std::min<uint64_t>(kMaxMatch, end_ - pos));
    uint32_t h = hash3(here);
    Head& head = heads_[h];
    uint32_t rank = head.entries++;
    uint32_t cand = head.root;
    head.root = pos;
    Node& node = nodes_[pos & kSlotMask];
    node.rank = rank;
    uint32_t* below = &node.smaller;
    uint32_t* above = &node.larger;
    unsigned len_below = 0, len_above = 0, best = kMinMatch - 1;
    for (;;) {
        if (cand == kEmpty || pos - cand > uint32_t(kMaxDistance)) break;
        Node& older = nodes_[cand & kSlotMask];
        uint32_t step = rank - 1 - older.rank;
        if (step >= depth_) break;
        const uint8_t* there = data_ + cand;
        unsigned len = extend(here, there, std::min(len_below, len_above), limit);
        if (len > best) {
            best = len;
            if (keep) found_.push_back(Found{uint16_t(len), uint16_t(pos - cand), uint16_t(step)});
            if (len == limit) {
                // Same string as far as any later search compares: the
                // nearer entry takes its place.
                *below = older.smaller;
                *above = older.larger;
                return;
            }
        }
        if (len < limit && there[len] < here[len]) {
            *below = cand;
            below = &older.larger;
            cand = *below;
            len_below = len;
        } else {
            *above = cand;
            above = &older.smaller;
            cand = *above;
            len_above = len;
        }
    }
    *below = kEmpty;
    *above = kEmpty;
}

}  // namespace tarnflate

// Binary trees of the earlier positions sharing a 3-byte hash, newest at the
// root, ordered by the strings that start there: one descent per position
// gives, for every longer length, the nearest distance a hash chain walk of
// the same depth would have found, without visiting every entry of the chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnflate {

class MatchTree {
public:
    struct Found {
        uint16_t len;
        uint16_t dist;
        uint16_t step;  // entries of the hash chain a walk passes before it
    };

    // depth: how many chain entries a walk may visit, at most 65535.
    MatchTree(const uint8_t* data, uint64_t end, unsigned depth);
    unsigned depth() const { return depth_; }

    // Finds the matches of every position in [begin, end); the lists stay
    // until the next call with another range.
    void collect(uint64_t begin, uint64_t end);
    // Lengths increasing, distances nearest first; lengths reach up to 258
    // or the data's end.
    const Found* matches(uint64_t pos) const { return found_.data() + offsets_[pos - begin_]; }
    size_t count(uint64_t pos) const { return offsets_[pos - begin_ + 1] - offsets_[pos - begin_]; }

private:
    void restart();
    void insert(uint32_t pos, bool keep);
    void prefetch(uint64_t pos) const;

    const uint8_t* data_;
    uint64_t end_;
    unsigned depth_;
    uint32_t next_ = 0;  // first position not yet in the trees
    // Tree of each hash and how many entries its chain has had.
    struct Head {
        uint32_t root, entries;
    };
    std::vector<Head> heads_;
    // Per window slot, together as a descent reads them all.
    struct Node {
        uint32_t smaller, larger;  // subtrees
        uint32_t rank;             // entries before it in its chain
    };
    std::vector<Node> nodes_;
    uint64_t begin_ = 0, collected_end_ = 0;
    bool collected_ = false;
    std::vector<uint32_t> offsets_;
    std::vector<Found> found_;
};

}  // namespace tarnflate

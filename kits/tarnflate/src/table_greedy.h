// The fastest parse of libdeflate's kind: a hash table of four-byte
// sequences holding the two latest positions per bucket, the longest match
// among them taken at once (from four bytes on), and every position entered.
// It predicts a token and follows the actual one, as TokenModel does.
#pragma once

#include <cstdint>
#include <vector>

#include "piece.h"

namespace tarnflate {

class TableGreedy {
public:
    // buffer[0..end) is the data; input_end is where the encoder's input
    // ends (near it, it stops searching), or UINT64_MAX when beyond the
    // buffer. Positions before start are entered first.
    TableGreedy(const uint8_t* buffer, uint64_t end, uint64_t input_end, uint64_t start);

    // The token at pos, no longer than limit - pos; enters pos.
    Token predict(uint64_t pos, uint64_t limit);
    // Enters the positions the actual token at pos covers.
    void follow(uint64_t pos, const Token& actual);

private:
    static constexpr int kHashBits = 15;
    static constexpr unsigned kMinLen = 4;
    static constexpr unsigned kNiceLen = 32;
    static constexpr unsigned kLookahead = 5;  // bytes a search reads ahead
    struct Bucket {
        uint32_t newest, older;
    };
    uint32_t hash_at(uint64_t pos) const;
    bool in_window(uint64_t pos, uint32_t node) const;
    unsigned extend(uint64_t pos, uint32_t node, unsigned from, unsigned max_len) const;
    void enter(uint64_t pos);

    const uint8_t* data_;
    uint64_t end_;
    uint64_t input_end_;
    std::vector<Bucket> table_;
};

}  // namespace tarnflate

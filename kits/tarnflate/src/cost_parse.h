// A minimum-cost parse of one block under the block's own Huffman code
// lengths: the path a near-optimal encoder (zopfli, libdeflate's high
// levels, 7-Zip) would have taken had its costs been the final ones. Each
// position offers the literal and, for every length, the nearest distance
// that reaches it, as those encoders' match finders report them.
#pragma once

#include <cstdint>
#include <vector>

#include "deflate_tables.h"
#include "match_tree.h"
#include "piece.h"

namespace tarnflate {

class CostParse {
public:
    // buffer[0..end) is the data.
    // max_chain bounds how many earlier positions a search visits;
    // prefer_long: of equally cheap choices the longest, else the shortest
    // (the literal first), as encoders break such ties either way.
    CostParse(const uint8_t* buffer, uint64_t end, unsigned max_chain, bool prefer_long = false);

    // Bit costs of every symbol, from a block's code lengths (0 = no code).
    void set_lengths(const uint8_t* lit_lens, const uint8_t* dist_lens);
    // Cost to the block end from every position of [begin, end), and the
    // first token of the cheapest path from each; chain, when given, bounds
    // this plan's searches instead of max_chain.
    void plan(uint64_t begin, uint64_t end, unsigned chain = 0) { plan_with<true>(begin, end, chain); }
    // The same path, for best and usable only: margins are left at 0.
    void plan_path(uint64_t begin, uint64_t end, unsigned chain = 0) { plan_with<false>(begin, end, chain); }
    Token best(uint64_t pos) const { return choice_[pos - begin_]; }
    // How much dearer the next cheapest choice at pos is, in buckets
    // 0..kMarginBuckets-1: where it is close, encoders whose costs differ a
    // little from the final ones choose otherwise more often.
    static constexpr int kMarginBuckets = 6;
    int margin(uint64_t pos) const { return margin_[pos - begin_]; }
    // Some path from pos can be coded, so best(pos) is the first option by rank.
    bool usable(uint64_t pos) const { return cost_[pos - begin_] < kUnusable; }

    // The choices at pos: the literal (len 0) and per length the nearest
    // distance, each with the cost of the cheapest path through it; only
    // those that can be coded at all, literal first, then by length.
    struct Option {
        uint32_t total;
        uint16_t len;
        uint16_t dist;
    };
    void options(uint64_t pos, std::vector<Option>& out) const;
    // An option's place when ordered by total, then as ties are broken.
    uint32_t rank_of(const std::vector<Option>& options, size_t index) const;
    size_t at_rank(const std::vector<Option>& options, uint32_t rank) const;

    // Above any real path's cost, and three times it still fits.
    static constexpr uint32_t kUnusable = 1u << 30;

private:
    struct Match {
        uint16_t len;
        uint16_t dist;
    };
    // Nearest distance for each longer length, lengths increasing, up to limit.
    // Inlined: plan asks it at every position.
    [[gnu::always_inline]] inline int find_matches(uint64_t pos, unsigned limit, Match* out) const;
    template <bool kMargins>
    void plan_with(uint64_t begin, uint64_t end, unsigned chain);
    uint32_t dist_cost(unsigned dist) const { return dist_sym_cost_[distance_symbol(dist)]; }
    bool ranks_before(const std::vector<Option>& options, size_t a, size_t b) const;

    const uint8_t* data_;
    uint64_t end_;
    unsigned max_chain_;
    unsigned chain_;  // of the current plan
    bool prefer_long_;
    MatchTree tree_;
    uint32_t lit_cost_[256];
    uint32_t len_cost_[259];
    uint32_t dist_sym_cost_[30];
    uint64_t begin_ = 0, block_end_ = 0;
    std::vector<uint32_t> cost_;
    std::vector<Token> choice_;
    std::vector<uint8_t> margin_;
};

}  // namespace tarnflate

#include "cost_parse.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "deflate_tables.h"

namespace tarnflate {

namespace {

constexpr uint32_t kUnusable = CostParse::kUnusable;
constexpr uint32_t kNone = UINT32_MAX;
constexpr int kHashBits = 16;

uint32_t hash3(const uint8_t* p) {
    return ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
}

uint32_t symbol_cost(uint8_t len) { return len ? len : kUnusable; }

// Long repeats make most searches run to the longest length: compare a word
// at a time.
unsigned common_length(const uint8_t* a, const uint8_t* b, unsigned limit) {
    unsigned len = 0;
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

uint8_t margin_bucket(uint32_t best, uint32_t second) {
    uint32_t m = second - best;
    return m == 0 ? 0 : m == 1 ? 1 : m == 2 ? 2 : m <= 4 ? 3 : m <= 8 ? 4 : 5;
}

}  // namespace

CostParse::CostParse(const uint8_t* buffer, uint64_t end, unsigned max_chain, bool prefer_long)
    : data_(buffer), end_(end), max_chain_(max_chain), chain_(max_chain), prefer_long_(prefer_long), prev_(end, kNone) {
    std::vector<uint32_t> head(size_t(1) << kHashBits, kNone);
    for (uint64_t p = 0; p + kMinMatch <= end; ++p) {
        uint32_t h = hash3(buffer + p);
        prev_[p] = head[h];
        head[h] = uint32_t(p);
    }
}

void CostParse::set_lengths(const uint8_t* lit_lens, const uint8_t* dist_lens) {
    for (int c = 0; c < 256; ++c) lit_cost_[c] = symbol_cost(lit_lens[c]);
    len_cost_[0] = len_cost_[1] = len_cost_[2] = kUnusable;
    for (unsigned len = kMinMatch; len <= kMaxMatch; ++len) {
        int s = length_symbol(len);
        uint32_t c = symbol_cost(lit_lens[257 + s]);
        len_cost_[len] = c == kUnusable ? c : c + kLengthExtra[s];
    }
    for (int s = 0; s < kDistCodes; ++s) {
        uint32_t c = symbol_cost(dist_lens[s]);
        dist_sym_cost_[s] = c == kUnusable ? c : c + kDistExtra[s];
    }
}

uint32_t CostParse::dist_cost(unsigned dist) const { return dist_sym_cost_[distance_symbol(dist)]; }

int CostParse::find_matches(uint64_t pos, unsigned limit, Match* out) const {
    if (limit < kMinMatch) return 0;
    int n = 0;
    unsigned best = kMinMatch - 1;
    const uint8_t* here = data_ + pos;
    uint32_t cand = prev_[pos];
    for (unsigned steps = 0; cand != kNone && steps < chain_; ++steps, cand = prev_[cand]) {
        uint64_t dist = pos - cand;
        if (dist > uint64_t(kMaxDistance)) break;
        const uint8_t* there = data_ + cand;
        if (there[best] != here[best]) continue;
        unsigned len = common_length(here, there, limit);
        if (len <= best) continue;
        out[n++] = Match{uint16_t(len), uint16_t(dist)};
        best = len;
        if (len == limit) break;
    }
    return n;
}

void CostParse::plan(uint64_t begin, uint64_t end, unsigned chain) {
    chain_ = chain ? chain : max_chain_;
    begin_ = begin;
    block_end_ = end;
    size_t n = size_t(end - begin);
    cost_.assign(n + 1, 0);
    choice_.assign(n, Token{0, 0});
    margin_.assign(n, 0);
    Match matches[kMaxMatch];
    for (size_t i = n; i-- > 0;) {
        uint64_t pos = begin + i;
        uint32_t best = lit_cost_[data_[pos]] + cost_[i + 1];
        uint32_t second = UINT32_MAX;
        Token choice{0, 0};
        unsigned limit = unsigned(std::min<uint64_t>(kMaxMatch, n - i));
        int count = find_matches(pos, limit, matches);
        unsigned len = kMinMatch;
        for (int m = 0; m < count; ++m) {
            uint32_t dc = dist_cost(matches[m].dist);
            if (dc == kUnusable) {
                len = matches[m].len + 1u;
                continue;
            }
            for (; len <= matches[m].len; ++len) {
                uint32_t c = len_cost_[len] + dc + cost_[i + len];
                if (c < best || (prefer_long_ && c == best)) {
                    second = best;
                    best = c;
                    choice = Token{uint16_t(len), matches[m].dist};
                } else if (c < second) {
                    second = c;
                }
            }
        }
        cost_[i] = std::min(best, kUnusable);
        choice_[i] = choice;
        margin_[i] = margin_bucket(std::min(best, kUnusable), std::min(second, kUnusable));
    }
}

void CostParse::options(uint64_t pos, std::vector<Option>& out) const {
    out.clear();
    size_t i = size_t(pos - begin_);
    size_t n = size_t(block_end_ - begin_);
    // A path may pass where the parse itself finds no way on (a match its
    // search missed): totals saturate, so such options still rank.
    uint32_t lit = lit_cost_[data_[pos]];
    if (lit < kUnusable) out.push_back(Option{std::min(lit + cost_[i + 1], kUnusable), 0, 0});
    Match matches[kMaxMatch];
    unsigned limit = unsigned(std::min<uint64_t>(kMaxMatch, n - i));
    int count = find_matches(pos, limit, matches);
    unsigned len = kMinMatch;
    for (int m = 0; m < count; ++m) {
        uint32_t dc = dist_cost(matches[m].dist);
        for (; len <= matches[m].len; ++len) {
            uint32_t c = len_cost_[len] + dc;
            if (c < kUnusable) out.push_back(Option{std::min(c + cost_[i + len], kUnusable), uint16_t(len), matches[m].dist});
        }
    }
}

uint32_t CostParse::rank_of(const std::vector<Option>& options, size_t index) const {
    uint32_t rank = 0;
    for (size_t k = 0; k < options.size(); ++k)
        if (ranks_before(options, k, index)) ++rank;
    return rank;
}

size_t CostParse::at_rank(const std::vector<Option>& options, uint32_t rank) const {
    std::vector<size_t> order(options.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::nth_element(order.begin(), order.begin() + rank, order.end(),
                     [&](size_t a, size_t b) { return ranks_before(options, a, b); });
    return order[rank];
}

bool CostParse::ranks_before(const std::vector<Option>& options, size_t a, size_t b) const {
    if (options[a].total != options[b].total) return options[a].total < options[b].total;
    return prefer_long_ ? a > b : a < b;
}

}  // namespace tarnflate

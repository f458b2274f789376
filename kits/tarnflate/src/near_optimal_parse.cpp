#include "near_optimal_parse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lane_compare.h"

namespace tarnflate {

namespace {

constexpr uint64_t kMinBlock = 5000;
constexpr uint64_t kSoftMaxBlock = 300000;
constexpr uint64_t kCacheLimit = kSoftMaxBlock * 5;
// The encoder's blocks end before their cache overflows; twice its size
// and a block's worth of positions is room enough for any of them.
constexpr uint64_t kCacheRefused = 2 * kCacheLimit + kSoftMaxBlock;
constexpr uint32_t kObservationsPerCheck = 512;
constexpr uint32_t kBitCost = 16;
constexpr uint32_t kBeyondBlock = 0x80000000u;
constexpr uint32_t kUnusedLiteralBits = 13, kUnusedLengthBits = 13, kUnusedOffsetBits = 10;
// An offset symbol's default cost: as if all 30 were equally likely.
constexpr uint32_t kDefaultOffsetCost = 4 * kBitCost + (907 * kBitCost) / 1000;

const NearOptimalLevel kLevels[3] = {{35, 75, 2}, {70, 150, 3}, {150, 258, 4}};

// Default costs of a literal by how many distinct literals the block uses,
// and of a length symbol, for data with few, some or many matches: the
// encoder takes -log2 of the share each would have, in sixteenths of a bit.
struct DefaultCosts {
    uint32_t literal[3][257];
    uint32_t length_symbol[3];
    DefaultCosts() {
        const double match_share[3] = {0.25, 0.5, 0.75};
        for (int k = 0; k < 3; ++k) {
            for (int n = 1; n <= 256; ++n)
                literal[k][n] = uint32_t(-std::log2((1 - match_share[k]) / n) * kBitCost);
            literal[k][0] = literal[k][1];
            length_symbol[k] = uint32_t(-std::log2(match_share[k] / 29) * kBitCost);
        }
    }
};
const DefaultCosts kDefaults;

// The shortest match the greedy view counts, by the distinct literals in use:
// with few of them literals are cheap and short matches do not pay.
unsigned min_match_for(unsigned used_literals) {
    if (used_literals < 6) return 9;
    if (used_literals < 8) return 8;
    if (used_literals < 10) return 7;
    if (used_literals < 16) return 6;
    if (used_literals < 45) return 5;
    if (used_literals < 80) return 4;
    return 3;
}

uint32_t abs_diff(uint64_t a, uint64_t b) { return uint32_t(a > b ? a - b : b - a); }

}  // namespace

const NearOptimalLevel* near_optimal_level(unsigned level) {
    return level >= 10 && level <= 12 ? &kLevels[level - 10] : nullptr;
}

NearOptimalParse::NearOptimalParse(const uint8_t* buffer, uint64_t end, uint64_t start, bool stream_ends,
                                   bool window_from_stream_start, const NearOptimalLevel& level)
    : data_(buffer), end_(end), stream_ends_(stream_ends), input_end_(stream_ends ? end : UINT64_MAX / 2),
      level_(level), finder_(buffer), nice_len_(std::min(level.nice_len, unsigned(kMaxMatch))),
      block_begin_(start), searched_(start), scan_(start), next_observation_(start), cache_base_(start) {
    offset_slot_[0] = 0;
    for (unsigned d = 1; d <= kMaxDistance; ++d) offset_slot_[d] = uint8_t(distance_symbol(d));
    uint64_t from = start - std::min<uint64_t>(start, BinaryTreeFinder::kWindow);
    finder_.start_at(uint32_t(from), window_from_stream_start || from == start);
    // (Within a match's reach of the end, the nice length comes down with
    // the longest match, as in the search itself: a match that ran to the
    // end would otherwise be compared on the byte after it.)
    for (uint64_t pos = from; pos < start; ++pos) {
        if (end_ - pos < BinaryTreeFinder::kRequiredBytes) continue;
        unsigned max_len = unsigned(std::min<uint64_t>(kMaxMatch, end_ - pos));
        finder_.advance(uint32_t(pos), max_len, std::min(nice_len_, max_len), level_.depth, nullptr);
    }
}

uint64_t NearOptimalParse::entries_before(uint64_t pos) const {
    size_t i = size_t(pos - cache_base_);
    uint64_t matches = (i < first_.size() ? first_[i] : found_base_ + found_.size()) - found_base_;
    return i + matches;
}

void NearOptimalParse::search_step() {
    auto shorten_near_end = [&] {
        uint64_t remaining = end_ - searched_;
        if (remaining < kMaxMatch) {
            max_len_ = unsigned(remaining);
            nice_len_ = std::min(nice_len_, max_len_);
        }
    };
    shorten_near_end();
    FoundMatch found[kMaxMatch];
    unsigned count = 0, best = 0;
    if (max_len_ >= BinaryTreeFinder::kRequiredBytes) {
        count = finder_.advance(uint32_t(searched_), max_len_, nice_len_, level_.depth, found);
        if (count) best = found[count - 1].len;
    }
    first_.push_back(found_base_ + found_.size());
    found_.insert(found_.end(), found, found + count);
    // After a match this long the encoder only enters the positions it covers.
    const bool long_match = best >= kMinMatch && best >= nice_len_;
    step_.push_back(uint16_t(long_match ? best : 1));
    ++searched_;
    if (!long_match) return;
    for (unsigned k = 1; k < best; ++k) {
        shorten_near_end();
        if (max_len_ >= BinaryTreeFinder::kRequiredBytes)
            finder_.advance(uint32_t(searched_), nice_len_, nice_len_, level_.depth, nullptr);
        first_.push_back(found_base_ + found_.size());
        step_.push_back(0);
        ++searched_;
    }
}

void NearOptimalParse::observe_step() {
    while (searched_ <= scan_) search_step();
    unsigned count;
    const FoundMatch* m = matches_at(scan_, count);
    const unsigned best = count ? m[count - 1].len : 0;
    const unsigned step = std::max<unsigned>(step_[size_t(scan_ - cache_base_)], 1);
    if (scan_ >= next_observation_) {
        if (best >= min_len_) {
            split_.new_obs[8 + (best >= 9)]++;
            next_observation_ = scan_ + best;
            new_len_freqs_[best]++;
        } else {
            uint8_t lit = data_[scan_];
            split_.new_obs[((lit >> 5) & 6) | (lit & 1)]++;
            next_observation_ = scan_ + 1;
        }
        split_.num_new++;
    }
    cache_entries_ += count + step;
    scan_ += step;
}

bool NearOptimalParse::end_check(uint32_t block_length) {
    SplitStats& s = split_;
    if (s.num > 0) {
        uint32_t delta = 0;
        for (int i = 0; i < 10; ++i) delta += abs_diff(uint64_t(s.new_obs[i]) * s.num, uint64_t(s.obs[i]) * s.num_new);
        uint32_t items = s.num + s.num_new;
        uint32_t cutoff = s.num_new * 200 / 512 * s.num;
        // Short blocks cost their header's bits: they must differ clearly.
        if (block_length < 10000 && items < 8192) cutoff += uint32_t(uint64_t(cutoff) * (8192 - items) / 8192);
        if (delta + (block_length / 4096) * s.num >= cutoff) return true;
    }
    for (int i = 0; i < 10; ++i) {
        s.obs[i] += s.new_obs[i];
        s.new_obs[i] = 0;
    }
    s.num += s.num_new;
    s.num_new = 0;
    return false;
}

void NearOptimalParse::merge_stats() {
    for (int i = 0; i < 10; ++i) {
        split_.obs[i] += split_.new_obs[i];
        split_.new_obs[i] = 0;
    }
    split_.num += split_.num_new;
    split_.num_new = 0;
    for (unsigned i = 0; i <= kMaxMatch; ++i) {
        len_freqs_[i] += new_len_freqs_[i];
        new_len_freqs_[i] = 0;
    }
}

uint64_t NearOptimalParse::propose_end() {
    if (proposal_open_) return proposed_;
    const uint64_t max_end =
        input_end_ - block_begin_ < kSoftMaxBlock + kMinBlock ? input_end_ : block_begin_ + kSoftMaxBlock;
    {
        bool used[256] = {};
        uint64_t n = std::min<uint64_t>({4096, max_end - block_begin_, end_ - block_begin_});
        unsigned distinct = 0;
        for (uint64_t i = 0; i < n; ++i) used[data_[block_begin_ + i]] = true;
        for (bool u : used) distinct += u;
        min_len_ = min_match_for(distinct);
    }
    next_observation_ = scan_;
    check_point_ = 0;
    change_detected_ = false;
    block_start_.scan = scan_;
    block_start_.next_observation = next_observation_;
    block_start_.cache_entries = cache_entries_;
    block_start_.split = split_;
    std::memcpy(block_start_.new_len_freqs, new_len_freqs_, sizeof new_len_freqs_);
    while (scan_ < end_) {
        observe_step();
        if (scan_ >= max_end || cache_entries_ >= kCacheLimit) break;
        if (split_.num_new < kObservationsPerCheck || scan_ - block_begin_ < kMinBlock || input_end_ - scan_ < kMinBlock)
            continue;
        if (end_check(uint32_t(scan_ - block_begin_))) {
            change_detected_ = true;
            break;
        }
        merge_stats();
        check_point_ = scan_;
    }
    proposed_ = change_detected_ && check_point_ ? check_point_ : scan_;
    proposal_open_ = true;
    return proposed_;
}

void NearOptimalParse::set_default_costs(uint32_t lit_cost, uint32_t len_sym_cost) {
    for (uint32_t& c : costs_.literal) c = lit_cost;
    for (unsigned len = kMinMatch; len <= kMaxMatch; ++len)
        costs_.length[len] = len_sym_cost + kLengthExtra[length_symbol(len)] * kBitCost;
    for (int s = 0; s < kDistCodes; ++s) costs_.offset_slot[s] = kDefaultOffsetCost + kDistExtra[s] * kBitCost;
}

void NearOptimalParse::adjust_costs(uint32_t lit_cost, uint32_t len_sym_cost) {
    uint64_t delta = 0;
    for (int i = 0; i < 10; ++i) {
        uint64_t prev = uint64_t(prev_obs_[i]) * split_.num, cur = uint64_t(split_.obs[i]) * prev_num_;
        delta += prev > cur ? prev - cur : cur - prev;
    }
    uint64_t cutoff = uint64_t(prev_num_) * split_.num * 200 / 512;
    // The more the block's greedy view differs from the last one's, the
    // more the defaults weigh against the carried costs.
    int change = 4 * delta > 9 * cutoff ? 3 : 2 * delta > 3 * cutoff ? 2 : 2 * delta > cutoff ? 1 : 0;
    if (blend_ != kBlendFromStats) change = blend_;
    auto blend = [change](uint32_t& cost, uint32_t fresh) {
        switch (change) {
            case 0: cost = (fresh + 3 * cost) / 4; break;
            case 1: cost = (fresh + cost) / 2; break;
            case 2: cost = (5 * fresh + 3 * cost) / 8; break;
            default: cost = (3 * fresh + cost) / 4; break;
        }
    };
    for (uint32_t& c : costs_.literal) blend(c, lit_cost);
    for (unsigned len = kMinMatch; len <= kMaxMatch; ++len)
        blend(costs_.length[len], len_sym_cost + kLengthExtra[length_symbol(len)] * kBitCost);
    for (int s = 0; s < kDistCodes; ++s) blend(costs_.offset_slot[s], kDefaultOffsetCost + kDistExtra[s] * kBitCost);
}

void NearOptimalParse::initial_costs(uint64_t end) {
    const uint32_t length = uint32_t(end - block_begin_);
    uint32_t counts[256] = {};
    for (uint64_t p = block_begin_; p < end; ++p) counts[data_[p]]++;
    unsigned used = 0;
    for (uint32_t c : counts) used += c > (length >> 11);
    if (used == 0) used = 1;
    uint32_t literal_freq = length, match_freq = 0;
    for (unsigned len = min_match_for(used); len <= kMaxMatch; ++len) {
        match_freq += len_freqs_[len];
        literal_freq -= len * len_freqs_[len];
    }
    if (int32_t(literal_freq) < 0) literal_freq = 0;
    int k = match_freq > literal_freq ? 2 : match_freq * 4 > literal_freq ? 1 : 0;
    costs_ = carried_;
    if (have_costs_ && blend_ != kBlendDefaults)
        adjust_costs(kDefaults.literal[k][used], kDefaults.length_symbol[k]);
    else
        set_default_costs(kDefaults.literal[k][used], kDefaults.length_symbol[k]);
}

void NearOptimalParse::set_costs_from_code(const SortedCode& code) {
    for (int c = 0; c < 256; ++c) costs_.literal[c] = (code.lit[c] ? code.lit[c] : kUnusedLiteralBits) * kBitCost;
    for (unsigned len = kMinMatch; len <= kMaxMatch; ++len) {
        int s = length_symbol(len);
        uint32_t bits = code.lit[257 + s] ? code.lit[257 + s] : kUnusedLengthBits;
        costs_.length[len] = (bits + kLengthExtra[s]) * kBitCost;
    }
    for (int s = 0; s < kDistCodes; ++s) {
        uint32_t bits = code.dist[s] ? code.dist[s] : kUnusedOffsetBits;
        costs_.offset_slot[s] = (bits + kDistExtra[s]) * kBitCost;
    }
}

void NearOptimalParse::min_cost_path(uint64_t end) {
    const size_t n = size_t(end - block_begin_);
    cost_to_end_.assign(n + kMaxMatch + 1, kBeyondBlock);
    cost_to_end_[n] = 0;
    choice_.assign(n, Token{0, 0});
    for (size_t i = n; i-- > 0;) {
        const uint64_t pos = block_begin_ + i;
        uint32_t best = costs_.literal[data_[pos]] + cost_to_end_[i + 1];
        Token choice{0, 0};
        unsigned count;
        const FoundMatch* m = matches_at(pos, count);
        unsigned len = kMinMatch;
        const uint32_t* ahead = cost_to_end_.data() + i;
        for (unsigned k = 0; k < count; ++k) {
            const uint32_t offset_cost = costs_.offset_slot[offset_slot_[m[k].dist]];
            const unsigned top = m[k].len;
            // Lengths tried in order, the first of equal costs kept, as the
            // encoder does; eight that cannot beat the best are passed over.
            while (len <= top) {
                if (len + kLanes <= top + 1u &&
                    !any_at_most(costs_.length + len, ahead + len, offset_cost, best - 1)) {
                    len += kLanes;
                    continue;
                }
                uint32_t c = offset_cost + costs_.length[len] + ahead[len];
                if (c < best) {
                    best = c;
                    choice = Token{uint16_t(len), m[k].dist};
                }
                ++len;
            }
        }
        cost_to_end_[i] = best;
        choice_[i] = choice;
    }
}

void NearOptimalParse::tally_path(uint64_t end) {
    path_freqs_ = SymbolFrequencies{};
    for (uint64_t pos = block_begin_; pos < end;) {
        Token t = choice_[pos - block_begin_];
        if (t.len) {
            path_freqs_.lit[257 + length_symbol(t.len)]++;
            path_freqs_.dist[distance_symbol(t.dist)]++;
            pos += t.len;
        } else {
            path_freqs_.lit[data_[pos++]]++;
        }
    }
    path_freqs_.lit[kEndOfBlock]++;
}

bool NearOptimalParse::optimize(uint64_t end) {
    propose_end();
    off_proposal_ = end != proposed_;
    if (off_proposal_) {
        // The block's statistics as the encoder had them had it checked,
        // and passed, at end: the loop again from the block's start.
        scan_ = block_start_.scan;
        next_observation_ = block_start_.next_observation;
        cache_entries_ = block_start_.cache_entries;
        split_ = block_start_.split;
        std::memcpy(new_len_freqs_, block_start_.new_len_freqs, sizeof new_len_freqs_);
        std::memset(len_freqs_, 0, sizeof len_freqs_);
        while (scan_ < end) {
            observe_step();
            if (cache_entries_ > kCacheRefused) return false;
        }
        merge_stats();
    } else if (end == scan_) {
        merge_stats();
    }
    initial_costs(end);
    for (unsigned pass = 0; pass < level_.passes; ++pass) {
        min_cost_path(end);
        tally_path(end);
        sorted_block_code(path_freqs_, path_code_);
        if (pass + 1 < level_.passes) set_costs_from_code(path_code_);
    }
    optimized_end_ = end;
    return true;
}

uint8_t NearOptimalParse::predicted_type(unsigned bit_offset) const {
    BlockHeader header;
    uint32_t header_bits = sorted_dynamic_header(path_code_, header);
    return sorted_block_type(path_freqs_, path_code_, header_bits, bit_offset, optimized_end_ - block_begin_);
}

void NearOptimalParse::carry_code(const SortedCode& code) {
    set_costs_from_code(code);
    carried_ = costs_;
    have_costs_ = true;
}

void NearOptimalParse::finish(const SortedCode& final_code) {
    const uint64_t end = optimized_end_;
    carry_code(final_code);
    blend_ = kBlendFromStats;
    std::memcpy(prev_obs_, split_.obs, sizeof prev_obs_);
    prev_num_ = split_.num;
    std::memset(split_.obs, 0, sizeof split_.obs);
    split_.num = 0;
    std::memset(len_freqs_, 0, sizeof len_freqs_);
    // Off the proposal, a block that did not reach the longest length most
    // likely ended where a change was seen: the encoder had then gone on to
    // its next check, 512 observations on, and kept those for the next block.
    const bool rewound = off_proposal_ ? end - block_begin_ < kSoftMaxBlock && input_end_ - end >= kMinBlock
                                       : end < scan_;
    if (!rewound || off_proposal_) {
        split_ = SplitStats{};
        std::memset(new_len_freqs_, 0, sizeof new_len_freqs_);
    }
    if (off_proposal_ && rewound)
        while (scan_ < end_ && split_.num_new < kObservationsPerCheck) observe_step();
    // The cache keeps what was searched beyond the block.
    size_t drop = size_t(end - cache_base_);
    uint64_t kept_from = drop < first_.size() ? first_[drop] : found_base_ + found_.size();
    found_.erase(found_.begin(), found_.begin() + long(kept_from - found_base_));
    found_base_ = kept_from;
    first_.erase(first_.begin(), first_.begin() + long(drop));
    step_.erase(step_.begin(), step_.begin() + long(drop));
    cache_base_ = end;
    cache_entries_ = entries_before(scan_);
    block_begin_ = end;
    proposal_open_ = false;
}

void NearOptimalParse::options(uint64_t pos, std::vector<Option>& out) const {
    out.clear();
    const size_t i = size_t(pos - block_begin_);
    const size_t n = size_t(optimized_end_ - block_begin_);
    out.push_back(Option{costs_.literal[data_[pos]] + cost_to_end_[i + 1], 0, 0});
    unsigned count;
    const FoundMatch* m = matches_at(pos, count);
    unsigned len = kMinMatch;
    for (unsigned k = 0; k < count; ++k) {
        const uint32_t offset_cost = costs_.offset_slot[offset_slot_[m[k].dist]];
        for (; len <= m[k].len && i + len <= n; ++len)
            out.push_back(Option{offset_cost + costs_.length[len] + cost_to_end_[i + len], uint16_t(len), m[k].dist});
    }
    std::stable_sort(out.begin(), out.end(), [](const Option& a, const Option& b) { return a.total < b.total; });
}

}  // namespace tarnflate

// The match trees report exactly what a walk down a hash chain of the same
// depth reports: for every longer length the nearest distance, and how far
// down the chain it was met.
#include <gtest/gtest.h>

#include <vector>

#include "deflate_tables.h"
#include "match_tree.h"
#include "test_streams.h"

using namespace tarnflate_test;

namespace {

struct Walked {
    unsigned len, dist, step;
    bool operator==(const Walked&) const = default;
};

uint32_t chain_hash(const uint8_t* p) {
    return ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) * 2654435761u) >> 16;
}

// Every position's matches by walking its chain, the slow and obvious way.
std::vector<std::vector<Walked>> walk_chains(const Bytes& data, unsigned depth) {
    const size_t end = data.size();
    std::vector<int64_t> prev(end, -1), head(1 << 16, -1);
    std::vector<std::vector<Walked>> out(end);
    for (size_t pos = 0; pos + 3 <= end; ++pos) {
        uint32_t h = chain_hash(&data[pos]);
        prev[pos] = head[h];
        head[h] = int64_t(pos);
        unsigned limit = unsigned(std::min<size_t>(tarnflate::kMaxMatch, end - pos)), best = 2, step = 0;
        for (int64_t cand = prev[pos]; cand >= 0 && step < depth; cand = prev[size_t(cand)], ++step) {
            if (pos - size_t(cand) > size_t(tarnflate::kMaxDistance)) break;
            unsigned len = 0;
            while (len < limit && data[size_t(cand) + len] == data[pos + len]) ++len;
            if (len <= best) continue;
            best = len;
            out[pos].push_back(Walked{len, unsigned(pos - size_t(cand)), step});
            if (len == limit) break;
        }
    }
    return out;
}

// Few symbols and long runs: deep chains, lengths up to 258, hash
// collisions, more data than the window and the trees' slots.
Bytes tree_sample() {
    Bytes data = sample_runs(30000, 3);
    Bytes text = sample_text(40000, 4), binary = sample_binary(20000, 2);
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), binary.begin(), binary.end());
    data.insert(data.end(), text.begin(), text.begin() + 5000);
    data.insert(data.end(), 600, uint8_t('z'));
    return data;
}

TEST(MatchTree, ReportsWhatAChainWalkOfTheSameDepthReports) {
    const Bytes data = tree_sample();
    for (unsigned depth : {1u, 16u, 300u}) {
        std::vector<std::vector<Walked>> expected = walk_chains(data, depth);
        tarnflate::MatchTree tree(data.data(), data.size(), depth);
        // Ranges out of order make the trees start again.
        const size_t cuts[][2] = {{0, 7000}, {7000, 51000}, {20000, 20001}, {51000, data.size()}};
        for (const auto& cut : cuts) {
            tree.collect(cut[0], cut[1]);
            for (size_t pos = cut[0]; pos < cut[1]; ++pos) {
                std::vector<Walked> got;
                const tarnflate::MatchTree::Found* found = tree.matches(pos);
                for (size_t k = 0; k < tree.count(pos); ++k) got.push_back(Walked{found[k].len, found[k].dist, found[k].step});
                ASSERT_EQ(got, expected[pos]) << "depth " << depth << " position " << pos;
            }
        }
    }
}

}  // namespace

#include "zopfli_piece_coder.h"

#include <algorithm>
#include <memory>

#include "block_walk.h"
#include "block_writer.h"
#include "coding_io.h"
#include "zopfli_parse.h"
#include "zopfli_split.h"
#include "zopfli_trees.h"

namespace tarnflate {

namespace {

constexpr uint32_t kMaxEmptyBlocks = 1u << 16;
// The iterations tried when looking for the one zopfli kept: its default
// for a range whose parse the replay may not reach, four times that (what
// zopflipng -m runs) where it should.
constexpr unsigned kSearchedIterations = 15;
constexpr unsigned kDeepIterations = 60;
// Ranges a piece may name: zopfli's splits and block ends are far fewer,
// and this keeps made-up data from asking for a parse per byte.
uint64_t max_ranges(uint64_t data) { return data / 64 + 64; }

unsigned span(const Token& t) { return t.len ? match_length(t) : 1; }

// A range zopfli parsed on its own; replayable when it came from a replay of
// zopfli's block split, not from the stream's block ends.
struct ParseRange {
    uint64_t end;
    bool replayable;
};

struct ZopfliContexts {
    UIntCoder range_count, range_gap, iteration;
    AdaptiveBit hit[2];
    AdaptiveBit off_path_literal, literal_on_miss;
    EscapeContexts escape;
    BlockFrameContexts frame;
    PieceEndContexts piece_end;
    AdaptiveBit header_predicted;
    BitTree<5> nlen, ndist;
    BitTree<4> nclen;
    UIntCoder run_count;
    BitTree<5> run_symbol;

    ZopfliContexts() {
        for (AdaptiveBit* b :
             {&frame.final_flag[1], &frame.padding_zero, &piece_end.trailing_zero, &header_predicted, &hit[0], &hit[1]})
            lean(*b, 1);
        for (AdaptiveBit* b : {&frame.final_flag[0], &piece_end.another_block}) lean(*b, 0);
    }
    static void lean(AdaptiveBit& b, int bit) {
        for (int i = 0; i < 100; ++i) b.update(bit);
    }
};

bool same_header(const BlockHeader& a, const BlockHeader& b) {
    if (a.nlen != b.nlen || a.ndist != b.ndist || a.nclen != b.nclen || a.runs != b.runs) return false;
    for (int i = 0; i < kCodeLenCodes; ++i)
        if (a.clen[i] != b.clen[i]) return false;
    return true;
}

void predicted_header(const Piece& piece, const Block& block, BlockHeader& out) {
    ZopfliCounts counts;
    uint64_t pos = block.data_begin;
    for (uint32_t t = block.token_begin; t < block.token_end; ++t) {
        add_token(counts, piece.tokens[t], piece.buffer[pos]);
        pos += span(piece.tokens[t]);
    }
    unsigned ll[kZopfliLitSymbols], d[kZopfliDistSymbols];
    zopfli_dynamic_lengths(counts, ll, d);
    zopfli_header(ll, d, out);
}

// The replayed parse over a run of the piece: at each position where one of
// its tokens starts, that token.
class PredictedPath {
public:
    explicit PredictedPath(uint64_t begin, uint64_t end)
        : begin_(begin), tokens_(size_t(end - begin)), starts_(size_t(end - begin), 0) {}
    void place(uint64_t pos, const std::vector<Token>& tokens) {
        for (const Token& t : tokens) {
            if (pos >= begin_ + starts_.size()) return;
            tokens_[pos - begin_] = t;
            starts_[pos - begin_] = 1;
            pos += span(t);
        }
    }
    void clear(uint64_t begin, uint64_t end) {
        std::fill(starts_.begin() + long(begin - begin_), starts_.begin() + long(end - begin_), 0);
    }
    bool at(uint64_t pos, Token& t) const {
        if (!starts_[pos - begin_]) return false;
        t = tokens_[pos - begin_];
        return true;
    }

private:
    uint64_t begin_;
    std::vector<Token> tokens_;
    std::vector<uint8_t> starts_;
};

template <class IO>
class ZopfliCodec {
public:
    // Matches are found from parse_begin on, which may lie in the window.
    ZopfliCodec(IO& io, Piece& piece, uint64_t parse_begin)
        : io_(io), ctx_(std::make_unique<ZopfliContexts>()), piece_(piece),
          parser_(piece.buffer.data(), parse_begin, piece.buffer.size()),
          path_(piece.data_start, piece.buffer.size()) {}

    const ZopfliParser& parser() const { return parser_; }

    // ranges: those zopfli parsed, the last ending with the piece (only read
    // when encoding).
    bool run(BitWriter* writer, std::vector<ParseRange> ranges) {
        if (!code_ranges(ranges)) return false;
        if (!replay(ranges)) return false;
        return blocks(writer);
    }

private:
    bool code_ranges(std::vector<ParseRange>& ranges) {
        const uint64_t begin = piece_.data_start, end = piece_.buffer.size();
        uint64_t count = IO::kEncoding ? ranges.size() - 1 : 0;
        if (IO::kEncoding && count > max_ranges(end - begin)) {
            count = max_ranges(end - begin);
            ranges.erase(ranges.begin() + long(count), ranges.end() - 1);
        }
        ctx_->range_count.code(io_, count);
        if (count > max_ranges(end - begin)) return false;
        if (!IO::kEncoding) ranges.assign(size_t(count), ParseRange{0, false});
        uint64_t prev = begin;
        for (size_t r = 0; r < count; ++r) {
            uint64_t gap = ranges[r].end - prev - 1;
            ctx_->range_gap.code(io_, gap);
            // (A range ends inside the piece: with no byte left after prev,
            // end - prev - 1 would wrap and let any gap through.)
            if (prev + 1 >= end || gap >= end - prev - 1) return false;
            ranges[r].end = prev = prev + gap + 1;
        }
        if (!IO::kEncoding) ranges.push_back(ParseRange{end, false});
        return true;
    }

    // The tokens of the stream's parse from begin to end, when a token starts
    // at both.
    bool actual_tokens(uint64_t begin, uint64_t end, std::vector<Token>& out) const {
        out.clear();
        uint64_t pos = piece_.data_start;
        for (const Token& t : piece_.tokens) {
            if (pos >= end) break;
            if (pos >= begin) out.push_back(t);
            pos += span(t);
        }
        return true;
    }

    static size_t mismatches(const std::vector<Token>& actual, const std::vector<Token>& replay) {
        size_t bad = 0, r = 0;
        uint64_t a_pos = 0, r_pos = 0;
        for (const Token& t : actual) {
            while (r < replay.size() && r_pos < a_pos) r_pos += span(replay[r++]);
            if (!(r < replay.size() && r_pos == a_pos && replay[r] == t)) ++bad;
            a_pos += span(t);
        }
        return bad;
    }

    bool replay(const std::vector<ParseRange>& ranges) {
        uint64_t begin = piece_.data_start;
        std::vector<Token> actual;
        ZopfliParser::Result result;
        for (const ParseRange& range : ranges) {
            uint64_t end = range.end;
            uint64_t iteration = 0;
            if (IO::kEncoding) {
                actual_tokens(begin, end, actual);
                parser_.optimal(begin, end, range.replayable ? kDeepIterations : kSearchedIterations, &actual, result);
                size_t best = SIZE_MAX;
                for (const auto& imp : result.bests) {
                    size_t bad = mismatches(actual, imp.tokens);
                    if (bad < best) {
                        best = bad;
                        iteration = imp.iteration;
                    }
                }
            }
            ctx_->iteration.code(io_, iteration);
            if (iteration >= kDeepIterations) return false;
            if (!IO::kEncoding || result.bests.empty() || result.bests.back().iteration != iteration)
                parser_.optimal(begin, end, unsigned(iteration) + 1, nullptr, result);
            const auto& chosen = std::find_if(result.bests.begin(), result.bests.end(),
                                              [&](const auto& imp) { return imp.iteration == iteration; });
            if (chosen == result.bests.end()) return false;
            path_.place(begin, chosen->tokens);
            begin = end;
        }
        return true;
    }

    bool blocks(BitWriter* writer) {
        uint8_t prev_type = kDynamic;
        uint32_t empty_blocks = 0;
        return walk_blocks(io_, ctx_->piece_end, piece_, writer, [&](Block& block) {
            if (!code_block_frame(io_, ctx_->frame, piece_, block, prev_type, empty_blocks, kMaxEmptyBlocks)) return false;
            const BlockHeader& h = block.header;
            if (h.type == kStored) return true;
            if (h.type == kFixed && block.data_end > block.data_begin) {
                std::vector<Token> fixed;
                parser_.optimal_fixed(block.data_begin, block.data_end, fixed);
                path_.clear(block.data_begin, block.data_end);
                path_.place(block.data_begin, fixed);
            }
            if (!tokens(block)) return false;
            // (Its header is predicted from its tokens, so they come first.)
            block.token_end = uint32_t(IO::kEncoding ? block.token_end : piece_.tokens.size());
            return h.type != kDynamic || dynamic_header(block);
        });
    }

    bool tokens(Block& block) {
        uint32_t t = block.token_begin;
        int prev_hit = 1;
        for (uint64_t pos = block.data_begin; pos < block.data_end;) {
            Token a = IO::kEncoding ? piece_.tokens[t++] : Token{0, 0};
            Token p{0, 0};
            if (path_.at(pos, p)) {
                int hit = IO::kEncoding ? a == p : 0;
                io_.bit(ctx_->hit[prev_hit], hit);
                prev_hit = hit;
                if (hit) {
                    a = p;
                } else if (!escape(pos, block.data_end, a)) {
                    return false;
                }
            } else if (!escape(pos, block.data_end, a)) {
                return false;
            }
            if (span(a) > block.data_end - pos) return false;
            if (!IO::kEncoding) piece_.tokens.push_back(a);
            pos += span(a);
        }
        return true;
    }

    // A token the replay did not predict, as it is.
    bool escape(uint64_t pos, uint64_t block_end, Token& a) {
        int literal = a.len == 0;
        io_.bit(ctx_->literal_on_miss, literal);
        if (literal) {
            a = Token{0, 0};
            return true;
        }
        return code_escaped_match(io_, ctx_->escape, pos, block_end, a);
    }

    bool dynamic_header(Block& block) {
        BlockHeader pred;
        predicted_header(piece_, block, pred);
        BlockHeader& h = block.header;
        int same = IO::kEncoding ? same_header(h, pred) : 0;
        io_.bit(ctx_->header_predicted, same);
        if (same) {
            bool final = h.final;
            h = pred;
            h.final = final;
            return true;
        }
        return explicit_header(h);
    }

    // A header zopfli would not have sent for these tokens, field by field.
    bool explicit_header(BlockHeader& h) {
        uint32_t nlen = h.nlen - 257u, ndist = h.ndist - 1u, nclen = h.nclen - 4u;
        ctx_->nlen.code(io_, nlen);
        ctx_->ndist.code(io_, ndist);
        ctx_->nclen.code(io_, nclen);
        h.nlen = uint16_t(nlen + 257);
        h.ndist = uint16_t(ndist + 1);
        h.nclen = uint8_t(nclen + 4);
        if (h.nlen > kLitCodes || h.ndist > kDistCodes) return false;
        for (int i = 0; i < kCodeLenCodes; ++i) {
            uint32_t v = i < h.nclen ? h.clen[kCodeLenOrder[i]] : 0;
            if (i < h.nclen) io_.direct(v, 3);
            h.clen[kCodeLenOrder[i]] = uint8_t(v);
        }
        uint64_t count = h.runs.size();
        ctx_->run_count.code(io_, count);
        const int total = h.nlen + h.ndist;
        if (count > uint64_t(total)) return false;
        if (!IO::kEncoding) h.runs.assign(size_t(count), 0);
        static const uint8_t extra_bits[3] = {2, 3, 7};
        static const uint8_t base[3] = {3, 3, 11};
        int filled = 0;
        for (uint16_t& op : h.runs) {
            uint32_t sym = op & 31, extra = op >> 5;
            ctx_->run_symbol.code(io_, sym);
            if (sym > 18) return false;
            if (sym >= 16) io_.direct(extra, extra_bits[sym - 16]);
            op = uint16_t(sym | extra << 5);
            int repeat = sym < 16 ? 1 : base[sym - 16] + int(extra);
            if (filled + repeat > total || (sym == 16 && filled == 0)) return false;
            uint8_t value = sym < 16 ? uint8_t(sym) : sym == 16 ? h.lens[filled - 1] : 0;
            for (int i = 0; i < repeat; ++i) h.lens[filled + i] = value;
            filled += repeat;
        }
        return filled == total;
    }

    IO& io_;
    std::unique_ptr<ZopfliContexts> ctx_;
    Piece& piece_;
    ZopfliParser parser_;
    PredictedPath path_;
};

// Where the master block holding the piece's first byte starts in its
// buffer, when the buffer reaches back to it with a window before it.
uint64_t held_master_start(const PieceSite& site, const Piece& piece) {
    uint64_t into = site.stream_offset % kZopfliMasterBlock;
    uint64_t master = site.stream_offset - into;
    if (into > piece.data_start || (master > 0 && piece.data_start - into < kMaxDistance)) return piece.data_start;
    return piece.data_start - into;
}

// The first split inside every master block the piece holds whole, and the
// stream's own block ends elsewhere.
std::vector<ParseRange> parse_ranges(const PieceSite& site, const Piece& piece, const ZopfliParser& parser) {
    const uint64_t begin = piece.data_start, end = piece.buffer.size();
    const uint64_t first = held_master_start(site, piece);
    auto to_stream = [&](uint64_t pos) { return site.stream_offset + pos - begin; };
    std::vector<ParseRange> ranges;
    auto add = [&](uint64_t pos, bool replayable) {
        if (pos > begin && pos <= end && (ranges.empty() || pos > ranges.back().end))
            ranges.push_back(ParseRange{pos, replayable});
    };
    uint64_t master = to_stream(begin) / kZopfliMasterBlock * kZopfliMasterBlock;
    size_t b = 0;
    for (; master < to_stream(end); master += kZopfliMasterBlock) {
        uint64_t m_end = master + kZopfliMasterBlock;
        bool start_held = master >= site.stream_offset || first < begin;
        uint64_t lo = master >= site.stream_offset ? begin + (master - site.stream_offset) : first < begin ? first : begin;
        uint64_t hi = m_end <= to_stream(end) ? begin + (m_end - site.stream_offset) : end;
        bool whole = start_held && (m_end <= to_stream(end) || piece.last);
        if (whole) {
            for (uint64_t p : zopfli_split_points(parser, piece.buffer.data(), lo, hi)) add(p, true);
        } else {
            for (; b < piece.blocks.size(); ++b) {
                if (piece.blocks[b].data_end > hi) break;
                if (piece.blocks[b].data_end >= lo) add(piece.blocks[b].data_end, false);
            }
        }
        add(hi, whole);
    }
    add(end, false);
    return ranges;
}

}  // namespace

void encode_zopfli_piece(const PieceSite& site, const Piece& piece, std::vector<uint8_t>& coded) {
    coded.clear();
    kitcoder::Encoder encoder(coded);
    EncodeIO io{encoder};
    Piece& readonly = const_cast<Piece&>(piece);  // encoding only reads it
    ZopfliCodec<EncodeIO> codec(io, readonly, held_master_start(site, piece));
    codec.run(nullptr, parse_ranges(site, piece, codec.parser()));
    encoder.finish();
}

bool decode_zopfli_piece(const uint8_t* coded, size_t size, Piece& piece, std::vector<uint8_t>& out) {
    kitcoder::Decoder decoder(coded, size);
    DecodeIO io{decoder};
    piece.tokens.clear();
    piece.blocks.clear();
    BitWriter writer(out, piece.start_bit);
    ZopfliCodec<DecodeIO> codec(io, piece, piece.data_start);
    if (!codec.run(&writer, {}) || decoder.overrun()) return false;
    piece.end_bit = writer.position();
    writer.flush();
    return true;
}

int zopfli_headers(const Piece& first) {
    int checked = 0;
    for (const Block& b : first.blocks) {
        if (b.header.type != kDynamic || b.token_end - b.token_begin < 200) continue;
        BlockHeader pred;
        predicted_header(first, b, pred);
        if (!same_header(b.header, pred)) return 0;
        if (++checked == 3) break;
    }
    return checked;
}

}  // namespace tarnflate

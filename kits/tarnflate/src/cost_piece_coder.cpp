#include "cost_piece_coder.h"

#include <cstring>
#include <memory>

#include "block_walk.h"
#include "coding_io.h"
#include "cost_parse.h"
#include "forecast_match.h"
#include "header_coder.h"
#include "sevenzip_encoder.h"
#include "table_greedy.h"
#include "zlib_trees.h"

namespace tarnflate {

namespace {

constexpr uint32_t kMaxEmptyBlocks = 1u << 16;
constexpr int kTokenKinds = 5;
constexpr uint64_t kNoForecast = UINT64_MAX;
// A round of 7-Zip's encoder is split into this many blocks or fewer, as a
// rule: a later piece looks that far for the start of one.
constexpr size_t kRoundStartTrials = 16;
// The code lengths are predicted from a path found with a shallow search:
// symbol counts hardly change with a deeper one.
constexpr unsigned kPredictionChain = 64;

int token_kind(const Token& t) {
    if (!t.len) return 0;
    unsigned len = match_length(t);
    return len <= 4 ? 1 : len <= 8 ? 2 : len <= 32 ? 3 : 4;
}

unsigned span(const Token& t) { return t.len ? match_length(t) : 1; }

// zlib sends its two sets of lengths with runs of their own.
void zlib_header_runs(const BlockHeader& h, std::vector<uint16_t>& out) {
    out.clear();
    zlib_runs(h.lens, h.nlen, out);
    zlib_runs(h.lens + h.nlen, h.ndist, out);
}
// 7-Zip spells the runs as zlib does but builds the code-length code its own way.
RunRule run_rule(unsigned sevenzip_level) {
    return RunRule{zlib_header_runs, sevenzip_level ? sevenzip_code_length_code : zlib_code_length_code};
}

struct CostContexts {
    // By whether the token before was the path's, the margin of the path's
    // choice, and the kind of choice.
    AdaptiveBit hit[2][CostParse::kMarginBuckets][kTokenKinds];
    AdaptiveBit listed[2];
    UIntCoder rank[2];
    EscapeContexts escape;
    BlockFrameContexts frame;
    PieceEndContexts piece_end;
    HeaderContexts header;
    AdaptiveBit as_forecast, code_as_forecast;
    UIntCoder forecast_block;

    CostContexts() {
        for (AdaptiveBit* b : {&frame.final_flag[1], &frame.padding_zero, &piece_end.trailing_zero}) lean(*b, 1);
        for (AdaptiveBit* b : {&frame.final_flag[0], &piece_end.another_block}) lean(*b, 0);
        for (auto& by_margin : hit)
            for (auto& by_kind : by_margin)
                for (AdaptiveBit& b : by_kind) lean(b, 1, 400);
    }
    static void lean(AdaptiveBit& b, int bit, int times = 100) {
        for (int i = 0; i < times; ++i) b.update(bit);
    }
};

// One routine both ways: encoding reads the piece's blocks and tokens,
// decoding builds them and writes the bits.
template <class IO>
class CostCodec {
public:
    // sevenzip_level: 7-Zip's encoder is replayed from block forecast_block
    // on (the encoder's choice; the decoder reads it).
    CostCodec(IO& io, CostParse& parse, Piece& piece, TableGreedy* greedy, unsigned sevenzip_level = 0,
              uint64_t forecast_block = kNoForecast)
        : io_(io), ctx_(std::make_unique<CostContexts>()), parse_(parse), piece_(piece), greedy_(greedy),
          sevenzip_level_(sevenzip_level), forecast_block_(forecast_block) {}

    bool run(BitWriter* writer) {
        uint8_t prev_type = kDynamic;
        uint32_t empty_blocks = 0;
        size_t next_block = 0;
        if (sevenzip_level_ && !code_forecast_block()) return false;
        return walk_blocks(io_, ctx_->piece_end, piece_, writer, [&](Block& block) {
            const size_t b = next_block++;
            if (sevenzip_level_ && b == forecast_block_) start_forecast(block, b);
            if (forecast_ && as_forecast(block)) return true;
            return code_block(block, prev_type, empty_blocks);
        });
    }

private:
    // A block coded on its own: type, size, final flag, then its header and
    // tokens against the predictions.
    bool code_block(Block& block, uint8_t& prev_type, uint32_t& empty_blocks) {
        if (!code_block_frame(io_, ctx_->frame, piece_, block, prev_type, empty_blocks, kMaxEmptyBlocks)) return false;
        BlockHeader& h = block.header;
        if (h.type == kStored) {
            if (greedy_) parse_stored(block);
            return true;
        }
        if (h.type == kDynamic && !dynamic_header(block, h)) return false;
        return tokens(block);
    }

    // The greedy encoder parsed a stored block's data too, entering it.
    void parse_stored(const Block& block) {
        for (uint64_t pos = block.data_begin; pos < block.data_end;) {
            Token t = greedy_->predict(pos, block.data_end);
            greedy_->follow(pos, t);
            pos += span(t);
        }
    }

    bool tokens(Block& block) {
        uint8_t lit[288] = {}, dist[32] = {};
        if (block.header.type == kFixed) {
            fixed_literal_lengths(lit);
            fixed_distance_lengths(dist);
        } else {
            const BlockHeader& h = block.header;
            std::memcpy(lit, h.lens, h.nlen);
            std::memcpy(dist, h.lens + h.nlen, h.ndist);
        }
        parse_.set_lengths(lit, dist);
        parse_.plan(block.data_begin, block.data_end);
        uint32_t t = block.token_begin;
        int prev_hit = 1;
        for (uint64_t pos = block.data_begin; pos < block.data_end;) {
            Token p = greedy_ ? greedy_->predict(pos, block.data_end) : predicted(pos, block.data_end);
            Token a = IO::kEncoding ? piece_.tokens[t++] : p;
            int hit = a == p;
            io_.bit(ctx_->hit[prev_hit][parse_.margin(pos)][token_kind(p)], hit);
            if (!hit && !miss(pos, block.data_end, p, a)) return false;
            prev_hit = hit;
            if (greedy_) greedy_->follow(pos, a);
            if (!IO::kEncoding) piece_.tokens.push_back(a);
            pos += span(a);
        }
        return true;
    }

    // A token off the path: its place among the choices the parse lists, or
    // else its length and distance as they are.
    bool miss(uint64_t pos, uint64_t block_end, const Token& p, Token& a) {
        parse_.options(pos, options_);
        size_t index = IO::kEncoding ? listed_index(options_, a) : options_.size();
        int listed = index < options_.size();
        int path_literal = p.len == 0;
        io_.bit(ctx_->listed[path_literal], listed);
        if (listed) {
            // The path's own token ranks first whenever the path is usable.
            uint32_t skip = !greedy_ && parse_.usable(pos) && p == parse_.best(pos);
            uint64_t rank = IO::kEncoding ? parse_.rank_of(options_, index) - skip : 0;
            ctx_->rank[path_literal].code(io_, rank);
            if (IO::kEncoding) return true;
            rank += skip;
            if (rank >= options_.size()) return false;
            const CostParse::Option& o = options_[parse_.at_rank(options_, uint32_t(rank))];
            a = Token{o.len, o.dist};
            return true;
        }
        if (IO::kEncoding && !a.len) return false;
        return code_escaped_match(io_, ctx_->escape, pos, block_end, a);
    }

    // The lengths a block's own cheapest path would give, the path found
    // under the lengths of the block before (the fixed ones at first, and a
    // code for every symbol): near-optimal encoders iterate towards that
    // fixed point, so the real lengths rarely stray far from it.
    void predict_header(const Block& block, BlockHeader& pred) {
        uint8_t lit[288], dist[32] = {};
        fixed_literal_lengths(lit);
        fixed_distance_lengths(dist);
        if (have_previous_) {
            for (int i = 0; i < kLitCodes; ++i) lit[i] = previous_lens_[i] ? previous_lens_[i] : uint8_t(kMaxBits);
            for (int i = 0; i < kDistCodes; ++i)
                dist[i] = previous_lens_[kLitCodes + i] ? previous_lens_[kLitCodes + i] : uint8_t(kMaxBits);
        }
        parse_.set_lengths(lit, dist);
        parse_.plan_path(block.data_begin, block.data_end, kPredictionChain);
        SymbolCounts counts;
        for (uint64_t pos = block.data_begin; pos < block.data_end;) {
            Token t = parse_.best(pos);
            if (t.len) {
                counts.lit[257 + length_symbol(t.len)]++;
                counts.dist[distance_symbol(t.dist)]++;
            } else {
                counts.lit[piece_.buffer[pos]]++;
            }
            pos += span(t);
        }
        counts.lit[kEndOfBlock] = 1;
        uint64_t static_bits = 0;
        zlib_dynamic_header(counts, pred, static_bits);
    }

    void remember_lengths(const BlockHeader& h) {
        std::memset(previous_lens_, 0, sizeof previous_lens_);
        for (int i = 0; i < h.nlen + h.ndist; ++i)
            previous_lens_[i < h.nlen ? i : kLitCodes + (i - h.nlen)] = h.lens[i];
        have_previous_ = true;
    }

    bool dynamic_header(const Block& block, BlockHeader& h) {
        BlockHeader pred;
        const ForecastBlock* f = forecast_ ? forecast_at(block.data_begin) : nullptr;
        if (f && f->data_end == block.data_end && f->header.type == kDynamic) {
            // The forecast's block with other tokens under the same code.
            int same = IO::kEncoding ? same_code(f->header, h) : 0;
            io_.bit(ctx_->code_as_forecast, same);
            if (same) {
                copy_code(f->header, h);
                remember_lengths(h);
                return true;
            }
            pred = f->header;
        } else {
            predict_header(block, pred);
        }
        HeaderCoder<IO> coder(io_, ctx_->header, run_rule(sevenzip_level_));
        if (!coder.code(pred, h)) return false;
        remember_lengths(h);
        return true;
    }

    // A piece that begins the stream is replayed from its start; a later one
    // from the block the encoder names, the first of a round of 7-Zip's.
    bool code_forecast_block() {
        if (piece_.data_start == 0) {
            forecast_block_ = 0;
            return true;
        }
        uint64_t v = IO::kEncoding ? (forecast_block_ == kNoForecast ? 0 : forecast_block_ + 1) : 0;
        ctx_->forecast_block.code(io_, v);
        forecast_block_ = v == 0 ? kNoForecast : v - 1;
        return true;
    }

    // Block b, about to be coded, begins the replay.
    void start_forecast(const Block& block, size_t b) {
        const BlockHeader* previous =
            b > 0 && piece_.blocks[b - 1].header.type == kDynamic ? &piece_.blocks[b - 1].header : nullptr;
        owned_forecast_ = std::make_unique<Forecast>();
        forecast_sevenzip(piece_.buffer.data(), block.data_begin, piece_.buffer.size(), sevenzip_level_,
                          *owned_forecast_, UINT64_MAX, ForecastStart{0, previous, piece_.last});
        forecast_ = owned_forecast_.get();
        cursor_ = std::make_unique<ForecastCursor>(*forecast_);
        next_forecast_ = 0;
    }

    // The forecast's block that starts at pos, if there is one.
    const ForecastBlock* forecast_at(uint64_t pos) {
        const std::vector<ForecastBlock>& blocks = forecast_->blocks;
        while (next_forecast_ < blocks.size() && blocks[next_forecast_].data_begin < pos) ++next_forecast_;
        if (next_forecast_ < blocks.size() && blocks[next_forecast_].data_begin == pos) return &blocks[next_forecast_];
        return nullptr;
    }

    // A block just as the replayed encoder wrote it costs one flag.
    bool as_forecast(Block& block) {
        const ForecastBlock* f = forecast_at(block.data_begin);
        if (!f) return false;
        int same = IO::kEncoding ? same_as_forecast(*forecast_, *f, piece_, block) : 0;
        io_.bit(ctx_->as_forecast, same);
        if (!same) return false;
        if (!IO::kEncoding) {
            block.header = f->header;
            block.data_end = f->data_end;
            piece_.tokens.insert(piece_.tokens.end(), forecast_->tokens.begin() + f->token_begin,
                                 forecast_->tokens.begin() + f->token_end);
        }
        if (f->header.type == kDynamic) remember_lengths(f->header);
        return true;
    }

    // The replayed encoder's token where it has one starting at pos.
    Token predicted(uint64_t pos, uint64_t block_end) {
        if (cursor_) {
            const Token* t = cursor_->token_at(pos);
            if (t && span(*t) <= block_end - pos) return *t;
        }
        return parse_.best(pos);
    }

    IO& io_;
    std::unique_ptr<CostContexts> ctx_;
    CostParse& parse_;
    Piece& piece_;
    TableGreedy* greedy_;
    unsigned sevenzip_level_;
    uint64_t forecast_block_;
    std::unique_ptr<Forecast> owned_forecast_;
    const Forecast* forecast_ = nullptr;
    size_t next_forecast_ = 0;
    std::unique_ptr<ForecastCursor> cursor_;
    std::vector<CostParse::Option> options_;
    uint8_t previous_lens_[kLitCodes + kDistCodes] = {};
    bool have_previous_ = false;
};

std::unique_ptr<TableGreedy> make_greedy(const ModelParams& params, const Piece& piece) {
    if (params.strategy != kTableGreedy) return nullptr;
    uint64_t input_end = piece.last ? piece.buffer.size() : UINT64_MAX;
    return std::make_unique<TableGreedy>(piece.buffer.data(), piece.buffer.size(), input_end, piece.data_start);
}

unsigned sevenzip_level(const ModelParams& params) { return params.family == kSevenZip ? params.level : 0; }

// The block of a later piece from which a round of 7-Zip's, replayed with
// the code of the block before as its prices, gives the piece's blocks.
uint64_t first_replayed_block(const Piece& piece, unsigned level) {
    if (!level || piece.data_start == 0) return 0;
    for (size_t k = 0; k < piece.blocks.size() && k < kRoundStartTrials; ++k) {
        const BlockHeader* previous =
            k > 0 && piece.blocks[k - 1].header.type == kDynamic ? &piece.blocks[k - 1].header : nullptr;
        Forecast forecast;
        forecast_sevenzip(piece.buffer.data(), piece.blocks[k].data_begin, piece.buffer.size(), level, forecast, 1,
                          ForecastStart{0, previous});
        if (!forecast.blocks.empty() && blocks_as_forecast(forecast, piece, k) == forecast.blocks.size()) return k;
    }
    return kNoForecast;
}

}  // namespace

// The replayed 7-Zip encoder's level is no search depth: its deviations are
// searched as deep as the cost parse's own default.
unsigned cost_parse_chain(const ModelParams& params) { return 8u << (params.family == kSevenZip ? 8 : params.level); }

void encode_cost_piece(const ModelParams& params, const Piece& piece, std::vector<uint8_t>& coded) {
    CostParse parse(piece.buffer.data(), piece.buffer.size(), cost_parse_chain(params), params.strategy == kCostTiesLong);
    std::unique_ptr<TableGreedy> greedy = make_greedy(params, piece);
    Piece& readonly = const_cast<Piece&>(piece);  // encoding only reads it
    unsigned level = sevenzip_level(params);
    uint64_t forecast_block = first_replayed_block(piece, level);
    encode_piece_with(coded, [&](EncodeIO& io) {
        CostCodec<EncodeIO>(io, parse, readonly, greedy.get(), level, forecast_block).run(nullptr);
    });
}

bool decode_cost_piece(const ModelParams& params, const uint8_t* coded, size_t size, Piece& piece,
                       std::vector<uint8_t>& out) {
    CostParse parse(piece.buffer.data(), piece.buffer.size(), cost_parse_chain(params), params.strategy == kCostTiesLong);
    std::unique_ptr<TableGreedy> greedy = make_greedy(params, piece);
    return decode_piece_with(coded, size, piece, out, [&](DecodeIO& io, BitWriter& writer) {
        return CostCodec<DecodeIO>(io, parse, piece, greedy.get(), sevenzip_level(params)).run(&writer);
    });
}

}  // namespace tarnflate

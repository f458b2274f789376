#include "coefficient_model.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "binary_coder.h"
#include "jpeg_error.h"
#include "parallel_for.h"

namespace tarnjpg {
namespace {

using kitcoder::AdaptiveBit;

class EncodingCoder {
public:
    static constexpr bool kDecoding = false;
    explicit EncodingCoder(std::vector<uint8_t>& out) : encoder_(out) {}
    int bit(AdaptiveBit& ctx, int b) {
        encoder_.encode(ctx, b);
        return b;
    }
    void finish() { encoder_.finish(); }
    bool overrun() const { return false; }

private:
    kitcoder::Encoder encoder_;
};

class DecodingCoder {
public:
    static constexpr bool kDecoding = true;
    DecodingCoder(const uint8_t* data, size_t size) : decoder_(data, size) {}
    int bit(AdaptiveBit& ctx, int) { return decoder_.decode(ctx); }
    void finish() {}
    bool overrun() const { return decoder_.overrun(); }

private:
    kitcoder::Decoder decoder_;
};

constexpr int kClasses = 3;
constexpr int kNnzBuckets = 17;
constexpr int kRemainingBuckets = 8;
constexpr int kNeighbourBuckets = 8;
constexpr int kPositionBuckets = 8;
constexpr int kActivityBuckets = 12;
constexpr int kMaxLength = 16;

int component_class(int c) { return c < kClasses ? c : kClasses - 1; }

int nnz_bucket(int n) {
    static const uint8_t table[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  8,  9,  9,  10, 10, 10, 10,
                                      11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13, 13, 13,
                                      13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 15,
                                      15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15};
    return table[n];
}

int remaining_bucket(int r) {
    static const uint8_t table[16] = {0, 0, 1, 2, 3, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6, 7};
    return r < 16 ? table[r] : 7;
}

int neighbour_bucket(int s) {
    static const uint8_t table[18] = {0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 7};
    return s < 18 ? table[s] : 7;
}

int position_bucket(int k) {
    static const uint8_t table[64] = {0, 0, 1, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 6,
                                      6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
                                      7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    return table[k];
}

int activity_bucket(int a) {
    int b = 0;
    while (a > 0 && b < kActivityBuckets - 1) {
        a >>= 1;
        ++b;
    }
    return b;
}

int bit_length(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

struct Model {
    AdaptiveBit nnz[kClasses][kNnzBuckets][64];
    AdaptiveBit zero[kClasses][64][kRemainingBuckets][kNeighbourBuckets];
    AdaptiveBit length[kClasses][kPositionBuckets][kNeighbourBuckets][kMaxLength];
    AdaptiveBit mantissa[kClasses][kMaxLength][kMaxLength];
    AdaptiveBit sign[kClasses][64];
    AdaptiveBit dc_zero[kClasses][kActivityBuckets];
    AdaptiveBit dc_sign[kClasses][kActivityBuckets];
    AdaptiveBit dc_length[kClasses][kActivityBuckets][kMaxLength];
    AdaptiveBit dc_mantissa[kClasses][kMaxLength][kMaxLength];
};

// Magnitude >= 1 as a unary bit length (at most max_length) and the bits
// below the leading one.
template <class Coder>
int code_magnitude(Coder& coder, AdaptiveBit* length_ctx, AdaptiveBit (*mantissa_ctx)[kMaxLength],
                   int max_length, int value) {
    int n = Coder::kDecoding ? 0 : bit_length(uint32_t(value));
    int length = 1;
    while (length < max_length && coder.bit(length_ctx[length - 1], n > length)) ++length;
    int v = 1;
    for (int b = length - 2; b >= 0; --b) v = (v << 1) | coder.bit(mantissa_ctx[length][b], (value >> b) & 1);
    return v;
}

template <class Coder>
class BandCoder {
public:
    BandCoder(const Frame& frame, Coefficients& coefficients, Coder& coder)
        : frame_(frame), coefficients_(coefficients), coder_(coder), model_(std::make_unique<Model>()) {}

    void run(int mcu_row_begin, int mcu_row_end) {
        for (int c = 0; c < frame_.component_count; ++c) {
            const FrameComponent& fc = frame_.components[c];
            int row_begin = mcu_row_begin * fc.v, row_end = mcu_row_end * fc.v;
            nnz_above_.assign(size_t(fc.blocks_w), 0);
            for (int by = row_begin; by < row_end; ++by) {
                for (int bx = 0; bx < fc.blocks_w; ++bx) {
                    int16_t* blk = coefficients_.block(frame_, c, bx, by);
                    const int16_t* above = by > row_begin ? blk - size_t(fc.blocks_w) * 64 : nullptr;
                    const int16_t* left = bx > 0 ? blk - 64 : nullptr;
                    const int16_t* above_left = above && left ? above - 64 : nullptr;
                    code_block(component_class(c), blk, above, left, above_left, bx);
                }
                if (coder_.overrun()) fail("damaged packed data");
            }
        }
    }

private:
    void code_block(int cls, int16_t* blk, const int16_t* above, const int16_t* left,
                    const int16_t* above_left, int bx) {
        code_dc(cls, blk, above, left, above_left);
        int nnz_context;
        if (above && left)
            nnz_context = nnz_bucket((nnz_above_[bx] + nnz_left_ + 1) >> 1);
        else if (above)
            nnz_context = nnz_bucket(nnz_above_[bx]);
        else if (left)
            nnz_context = nnz_bucket(nnz_left_);
        else
            nnz_context = kNnzBuckets - 1;
        int nnz = 0;
        if (!Coder::kDecoding)
            for (int k = 1; k < 64; ++k) nnz += blk[k] != 0;
        AdaptiveBit* tree = model_->nnz[cls][nnz_context];
        int node = 1;
        for (int b = 5; b >= 0; --b) node = (node << 1) | coder_.bit(tree[node], (nnz >> b) & 1);
        nnz = node - 64;
        if (nnz > 63) fail("damaged packed data");
        nnz_above_[bx] = uint8_t(nnz);
        nnz_left_ = uint8_t(nnz);
        code_ac(cls, blk, above, left, nnz);
    }

    void code_ac(int cls, int16_t* blk, const int16_t* above, const int16_t* left, int remaining) {
        for (int k = 1; k < 64 && remaining > 0; ++k) {
            int s;
            if (above && left)
                s = std::abs(above[k]) + std::abs(left[k]);
            else if (above)
                s = 2 * std::abs(above[k]);
            else if (left)
                s = 2 * std::abs(left[k]);
            else
                s = 0;
            int nb = neighbour_bucket(s);
            int nonzero;
            if (remaining == 64 - k)
                nonzero = 1;
            else
                nonzero = coder_.bit(model_->zero[cls][k][remaining_bucket(remaining)][nb], blk[k] != 0);
            if (!nonzero) continue;
            --remaining;
            int value = blk[k];
            int magnitude = code_magnitude(coder_, model_->length[cls][position_bucket(k)][nb],
                                           model_->mantissa[cls], 15, std::abs(value));
            int negative = coder_.bit(model_->sign[cls][k], value < 0);
            if (Coder::kDecoding) blk[k] = int16_t(negative ? -magnitude : magnitude);
        }
        if (remaining > 0) fail("damaged packed data");
    }

    void code_dc(int cls, int16_t* blk, const int16_t* above, const int16_t* left, const int16_t* above_left) {
        int prediction = 0, activity = 0;
        if (above && left) {
            int a = left[0], b = above[0], c = above_left[0];
            int lo = std::min(a, b), hi = std::max(a, b);
            prediction = c >= hi ? lo : c <= lo ? hi : a + b - c;
            activity = std::abs(a - c) + std::abs(b - c);
        } else if (above) {
            prediction = above[0];
        } else if (left) {
            prediction = left[0];
        }
        int ab = activity_bucket(activity);
        int residual = blk[0] - prediction;
        int nonzero = coder_.bit(model_->dc_zero[cls][ab], residual != 0);
        if (!nonzero) {
            blk[0] = int16_t(prediction);
            return;
        }
        int negative = coder_.bit(model_->dc_sign[cls][ab], residual < 0);
        int magnitude = code_magnitude(coder_, model_->dc_length[cls][ab], model_->dc_mantissa[cls], kMaxLength,
                                       std::abs(residual));
        int value = prediction + (negative ? -magnitude : magnitude);
        if (value < -32768 || value > 32767) fail("damaged packed data");
        blk[0] = int16_t(value);
    }

    const Frame& frame_;
    Coefficients& coefficients_;
    Coder& coder_;
    std::unique_ptr<Model> model_;
    std::vector<uint8_t> nnz_above_;
    uint8_t nnz_left_ = 0;
};

int band_rows(const BandPlan& plan, const Frame& frame, int band, int& end) {
    int begin = band * plan.mcu_rows_per_band;
    end = std::min(begin + plan.mcu_rows_per_band, frame.mcus_y);
    return begin;
}

}  // namespace

BandPlan plan_bands(const Frame& frame) {
    BandPlan plan;
    plan.mcu_rows_per_band = std::max(16, (frame.mcus_y + 63) / 64);
    plan.band_count = (frame.mcus_y + plan.mcu_rows_per_band - 1) / plan.mcu_rows_per_band;
    return plan;
}

std::vector<std::vector<uint8_t>> encode_coefficients(const Frame& frame, const uint16_t quant[4][64],
                                                      Coefficients& coefficients, unsigned threads) {
    BandPlan plan = plan_bands(frame);
    std::vector<std::vector<uint8_t>> out(size_t(plan.band_count));
    parallel_for(plan.band_count, threads, [&](int band) {
        EncodingCoder coder(out[size_t(band)]);
        BandCoder<EncodingCoder> band_coder(frame, coefficients, coder);
        int end;
        int begin = band_rows(plan, frame, band, end);
        band_coder.run(begin, end);
        coder.finish();
    });
    return out;
}

void decode_coefficients(const Frame& frame, const uint16_t quant[4][64], const std::vector<BandData>& bands,
                         Coefficients& coefficients, unsigned threads) {
    BandPlan plan = plan_bands(frame);
    if (bands.size() != size_t(plan.band_count)) fail("damaged packed data");
    parallel_for(plan.band_count, threads, [&](int band) {
        DecodingCoder coder(bands[size_t(band)].data, bands[size_t(band)].size);
        BandCoder<DecodingCoder> band_coder(frame, coefficients, coder);
        int end;
        int begin = band_rows(plan, frame, band, end);
        band_coder.run(begin, end);
    });
}

}  // namespace tarnjpg

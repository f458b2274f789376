// Values of the original image as the coefficient model may use them: it
// can ask questions of them but never read them. An answer (a HiddenBit) is
// opened only by ModelBits, which turns it into the decided bit, and that is
// the bit an unpack decodes at the same point. So nothing the model computes
// can depend on what an unpack would not know, and a pack's single run of
// the model stands for the unpack's.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "jpeg_structure.h"
#include "nonzero_positions.h"

namespace tarnjpg {

class HiddenBit {
public:
    explicit HiddenBit(bool value) : value_(value) {}

private:
    bool value_;
    friend class ModelBits;
};

// A coefficient, a count or a residual of the original.
class HiddenInt {
public:
    HiddenBit nonzero() const { return HiddenBit(value_ != 0); }
    HiddenBit negative() const { return HiddenBit(value_ < 0); }
    HiddenBit bit(int b) const { return HiddenBit((value_ >> b) & 1); }
    // For magnitudes: whether the binary length exceeds `length`.
    HiddenBit longer_than(int length) const { return HiddenBit((value_ >> length) != 0); }
    HiddenInt magnitude() const { return HiddenInt(std::abs(value_)); }
    HiddenInt minus(int known) const { return HiddenInt(value_ - known); }

private:
    explicit HiddenInt(int value) : value_(value) {}
    int value_;
    friend class HiddenBlock;
};

// One block of the original; unpacking, none (all answers are zero and
// unused).
class HiddenBlock {
public:
    HiddenInt coefficient(int k) const { return HiddenInt(block_ ? block_[k] : 0); }
    // Non-zeros among the zig-zag positions listed.
    HiddenInt count_nonzero(const uint8_t* positions, int count) const {
        int n = 0;
        if (block_)
            for (int i = 0; i < count; ++i) n += block_[positions[i]] != 0;
        return HiddenInt(n);
    }
    // Non-zeros among the zig-zag positions whose bits are set.
    HiddenInt count_nonzero(uint64_t positions) const { return HiddenInt(count_bits(nonzero_ & positions)); }
    // Whether any of them is non-zero.
    HiddenBit any_nonzero(uint64_t positions) const { return HiddenBit((nonzero_ & positions) != 0); }
    // Whether any AC coefficient is non-zero.
    HiddenBit any_ac() const { return any_nonzero(~uint64_t(1)); }
    // For a line's positions: 1 + the index of its last non-zero, 0 if none.
    HiddenInt last_nonzero(uint64_t positions) const { return HiddenInt(last_nonzero_of(nonzero_, positions)); }

private:
    explicit HiddenBlock(const int16_t* block) : block_(block), nonzero_(block ? nonzero_positions(block) : 0) {}
    const int16_t* block_;
    uint64_t nonzero_;  // bit k: whether coefficient k is
    friend class HiddenImage;
};

// Packing: the image being packed. Unpacking: nothing.
class HiddenImage {
public:
    HiddenImage() = default;
    HiddenImage(const Frame& frame, Coefficients& coefficients) : frame_(&frame), coefficients_(&coefficients) {}
    HiddenBlock block(int c, int bx, int by) const {
        return HiddenBlock(coefficients_ ? coefficients_->block(*frame_, c, bx, by) : nullptr);
    }
    // Row `by` of component `c`, for walking its blocks.
    class Row {
    public:
        HiddenBlock block(size_t bx) const { return HiddenBlock(first_ ? first_ + bx * 64 : nullptr); }

    private:
        explicit Row(const int16_t* first) : first_(first) {}
        const int16_t* first_;
        friend class HiddenImage;
    };
    Row row(int c, int by) const { return Row(coefficients_ ? coefficients_->block(*frame_, c, 0, by) : nullptr); }

private:
    const Frame* frame_ = nullptr;
    Coefficients* coefficients_ = nullptr;
};

}  // namespace tarnjpg

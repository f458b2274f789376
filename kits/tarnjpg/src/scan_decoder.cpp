/*
 * Decodes one scan's entropy-coded data into the coefficients and returns the file position where
 * that data ends. decode_scan first copies the bytes without stuffing and cuts them at restart
 * markers, then gives each interval a new BitReader and IntervalDecoder, so that DC predictors and
 * end-of-band runs start from zero. ScanBlocks supplies the blocks of each MCU. Refinement scans
 * build on the values already in the blocks, so scans have to be decoded in file order. Padding
 * bits that are not all ones are recorded as quirks, and malformed data ends in fail().
 */
#include "scan_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "coefficient_masks.h"
#include "jpeg_error.h"
#include "nonzero_positions.h"
#include "scan_blocks.h"

namespace tarnjpg {
namespace {

// The entropy-coded bytes with stuffing removed, cut at the restart markers.
struct Destuffed {
    std::vector<uint8_t> bytes;
    // Holds one entry more than there are intervals, the end of the bytes, so interval i spans
    // entries i to i + 1.
    std::vector<size_t> interval_start;       // offsets into bytes
    std::vector<size_t> interval_source_pos;  // where each interval starts in the file
};

// Stops at the first marker that is not a restart, or at a restart once `intervals_needed`
// intervals are open. For two intervals, 12 FF 00 34 FF D0 56 FF D9 gives the bytes 12 FF 34 56
// with starts 0, 3 and the closing 4; the second interval's source position is six past the first.
Destuffed destuff(const uint8_t* data, size_t size, size_t pos, size_t intervals_needed) {
    Destuffed d;
    d.bytes.reserve(size - pos);
    d.interval_start.push_back(0);
    d.interval_source_pos.push_back(pos);
    while (pos < size) {
        // (Runs without an 0xFF go over whole.)
        const void* found = std::memchr(data + pos, 0xFF, size - pos);
        size_t run_end = found ? size_t(static_cast<const uint8_t*>(found) - data) : size;
        d.bytes.insert(d.bytes.end(), data + pos, data + run_end);
        pos = run_end;
        // Either the data is used up or a lone 0xFF is left with no second byte to tell what it
        // means.
        if (pos + 1 >= size) break;
        uint8_t next = data[pos + 1];
        if (next == 0x00) {
            d.bytes.push_back(0xFF);
            pos += 2;
        } else if (next >= 0xD0 && next <= 0xD7 && d.interval_start.size() < intervals_needed) {
            pos += 2;
            d.interval_start.push_back(d.bytes.size());
            d.interval_source_pos.push_back(pos);
        } else {
            break;
        }
    }
    d.interval_start.push_back(d.bytes.size());
    return d;
}

// Unread bits sit at the top of acc_, count_ of them, with zeros below. Reading past the end
// yields zero bits rather than an error, so callers have to ask overrun().
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    [[gnu::always_inline]] uint32_t peek16() {
        if (count_ < 16) refill();
        return uint32_t(acc_ >> 48);
    }
    [[gnu::always_inline]] void skip(int n) {
        acc_ <<= n;
        count_ -= n;
    }
    [[gnu::always_inline]] uint32_t bits(int n) {
        // A shift by 64 would be undefined, so an empty read returns early.
        if (n == 0) return 0;
        if (count_ < n) refill();
        uint32_t v = uint32_t(acc_ >> (64 - n));
        skip(n);
        return v;
    }
    // Bytes loaded less the bits still waiting: with 7 bytes loaded and 51 bits left, 5 are
    // consumed.
    size_t consumed_bits() const { return pos_ * 8 - size_t(count_); }
    bool overrun() const { return consumed_bits() > size_ * 8; }

private:
    [[gnu::always_inline]] void refill() {
        // pos_ can have moved past size_ in the loop below, where the unsigned difference would
        // wrap; hence the first test.
        if (pos_ <= size_ && size_ - pos_ >= 8) {
            // Whole bytes, as many as fit, from one load: the bits below
            // them must stay clear for the next refill.
            int take = (63 - count_) >> 3;
            uint64_t word;
            std::memcpy(&word, data_ + pos_, 8);
            // The stream's first byte has to become the most significant one.
            if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
            int filled = count_ + 8 * take;
            // With 13 bits held, 6 bytes are taken and filled is 61; the mask drops the word's
            // surplus bits below those 61. filled stays within 56 to 63, so the mask's shift is
            // defined.
            acc_ |= (word >> count_) & ~(~uint64_t(0) >> filled);
            count_ = filled;
            pos_ += size_t(take);
            return;
        }
        while (count_ <= 56) {
            uint64_t b = pos_ < size_ ? data_[pos_] : 0;
            // Advances past the end as well, which is what lets overrun() notice the zeros
            // supplied.
            ++pos_;
            acc_ |= b << (56 - count_);
            count_ += 8;
        }
    }
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint64_t acc_ = 0;
    int count_ = 0;
};

// JPEG's signed values of s bits: a leading 0 means negative. For s = 3, 5 stays 5 and 2 becomes 2
// - 8 + 1 = -5. s must be at least 1.
int extend(uint32_t v, int s) { return v < (1u << (s - 1)) ? int(v) - (1 << s) + 1 : int(v); }

[[noreturn]] void corrupt() { fail("corrupt entropy data"); }

// -32768 is refused too, so that a coefficient's magnitude also fits 16 bits.
int16_t checked(int value) {
    if (value < -32767 || value > 32767) corrupt();
    return int16_t(value);
}

// Holds the state that lasts from block to block within an interval. The scan's ss tells DC from
// AC, and a non-zero ah marks a refinement of bit al.
class IntervalDecoder {
public:
    IntervalDecoder(const ScanInfo& scan, BitReader& reader) : scan_(scan), in_(reader) {}

    void decode_mcu(int16_t** block, const int* comp, int count) {
        if (scan_.ss == 0 && scan_.ah == 0) {
            decode_first_dc_mcu(block, comp, count);
            return;
        }
        for (int b = 0; b < count; ++b) {
            int16_t* blk = block[b];
            int i = comp[b];
            if (scan_.ss == 0) {
                // A refinement bit is simply set in two's complement, whatever the sign: with al =
                // 1, 12 becomes 14 and -4 becomes -2.
                if (in_.bits(1)) blk[0] = int16_t(blk[0] | (1 << scan_.al));
                if (scan_.se > 0) decode_ac_sequential(in_, blk, i);
            } else if (scan_.ah == 0) {
                decode_ac_first(blk, i);
            } else {
                decode_ac_refine(blk, i);
            }
        }
    }

    bool eob_run_open() const { return eob_run_ > 0; }

    // A first AC scan's blocks inside an end-of-band run hold nothing to
    // read: up to `most` of them go at once. Returns how many.
    int pass_eob_run(int most) {
        // Refinement blocks inside a run still carry correction bits, so they cannot be passed
        // over.
        if (scan_.ss == 0 || scan_.ah != 0) return 0;
        int n = eob_run_ < most ? eob_run_ : most;
        eob_run_ -= n;
        return n;
    }

private:
    // Sequential scans and first DC scans, the bulk of most files: on a copy
    // of the reader, which stays in registers.
    [[gnu::always_inline]] void decode_first_dc_mcu(int16_t** block, const int* comp, int count) {
        BitReader in = in_;
        for (int b = 0; b < count; ++b) {
            decode_dc_first(in, block[b], comp[b]);
            if (scan_.se > 0) decode_ac_sequential(in, block[b], comp[b]);
        }
        // Without this the caller's reader would not move, and the next MCU would decode the same
        // bits again.
        in_ = in;
    }

    [[gnu::always_inline]] static int symbol(BitReader& in, const HuffmanTable& table) {
        int length = 0;
        int s = table.decode(in.peek16(), length);
        if (s < 0) corrupt();
        in.skip(length);
        return s;
    }
    int symbol(const HuffmanTable& table) { return symbol(in_, table); }

    // A short code with its value bits, decoded in one lookup where the
    // table has it: the coefficient after the run goes to blk[k], which must
    // not pass `last`, at `shift` (the scan's bit position).
    [[gnu::always_inline]] static bool take_run_value(BitReader& in, const HuffmanTable& table, int16_t* blk, int& k,
                                                      int last, int shift) {
        // The entry packs the total bit length in its low four bits, the run in the next four and
        // the signed value above. 0x325 at k = 4 skips 2 zeros, stores 3 at position 6, leaves k
        // at 7 and consumes 5 bits.
        int fast = table.decode_run_value(in.peek16());
        if (!fast) return false;
        k += (fast >> 4) & 15;
        if (k > last) corrupt();
        blk[k++] = checked((fast >> 8) * (1 << shift));
        in.skip(fast & 15);
        return true;
    }
    bool take_run_value(const HuffmanTable& table, int16_t* blk, int& k, int last, int shift) {
        return take_run_value(in_, table, blk, k, last, shift);
    }

    [[gnu::always_inline]] void decode_dc_first(BitReader& in, int16_t* blk, int i) {
        int s = symbol(in, scan_.dc[i]);
        if (s > 15) corrupt();
        int diff = s ? extend(in.bits(s), s) : 0;
        predictor_[i] += diff;
        // Bounds the unscaled sum; checked() then tests the scaled one. With al = 1, a predictor
        // of 20000 passes here but fails there as 40000.
        if (predictor_[i] < -32767 || predictor_[i] > 32767) corrupt();
        blk[0] = checked(predictor_[i] * (1 << scan_.al));
    }

    [[gnu::always_inline]] static void decode_ac_sequential(BitReader& in, int16_t* blk, const HuffmanTable& table) {
        for (int k = 1; k < 64;) {
            if (take_run_value(in, table, blk, k, 63, 0)) continue;
            int rs = symbol(in, table);
            int r = rs >> 4, s = rs & 15;
            if (s == 0) {
                // Of the symbols without a value, run 15 skips sixteen zeros and the others end
                // the block.
                if (r != 15) break;
                k += 16;
                // Landing on 64 is a block filled exactly, as from k = 48; from 49 the run would
                // leave the block.
                if (k > 64) corrupt();
                continue;
            }
            k += r;
            if (k > 63) corrupt();
            blk[k++] = int16_t(extend(in.bits(s), s));
        }
    }
    void decode_ac_sequential(BitReader& in, int16_t* blk, int i) { decode_ac_sequential(in, blk, scan_.ac[i]); }

    void decode_ac_first(int16_t* blk, int i) {
        if (eob_run_ > 0) {
            --eob_run_;
            return;
        }
        const HuffmanTable& table = scan_.ac[i];
        for (int k = scan_.ss; k <= scan_.se;) {
            if (take_run_value(table, blk, k, scan_.se, scan_.al)) continue;
            int rs = symbol(table);
            int r = rs >> 4, s = rs & 15;
            if (s == 0) {
                if (r != 15) {
                    // The run counts this block, hence the minus one: r = 3 with extra bits 5
                    // covers 13 blocks, 12 of them still to come.
                    eob_run_ = int(1u << r) + int(in_.bits(r)) - 1;
                    return;
                }
                k += 16;
                if (k > scan_.se + 1) corrupt();
                continue;
            }
            k += r;
            if (k > scan_.se) corrupt();
            blk[k++] = checked(extend(in_.bits(s), s) * (1 << scan_.al));
        }
    }

    // One correction bit per coefficient already non-zero, in the order of
    // `nonzero`: read in groups rather than one refill check per bit.
    void refine_nonzero(int16_t* blk, uint64_t nonzero) {
        const int p1 = 1 << scan_.al;
        while (nonzero) {
            int n = count_bits(nonzero);
            if (n > 16) n = 16;
            // Moves the group to the top of the word, so the next correction bit is the highest
            // one. Twenty coefficients are read as 16 and then 4.
            uint32_t bits = in_.bits(n) << (32 - n);
            for (int j = 0; j < n; ++j, bits <<= 1, nonzero &= nonzero - 1) {
                if (!(bits & 0x80000000u)) continue;
                int k = __builtin_ctzll(nonzero);
                // Grows the magnitude away from zero, so with p1 = 2, 4 becomes 6 and -4 becomes
                // -6. A value that has the bit already is left alone.
                if ((blk[k] & p1) == 0) blk[k] = checked(blk[k] + (blk[k] >= 0 ? p1 : -p1));
            }
        }
    }

    void decode_ac_refine(int16_t* blk, int i) {
        const int p1 = 1 << scan_.al;
        // (Coefficients this scan makes non-zero lie behind k, never seen again.)
        const uint64_t band = span(scan_.ss, scan_.se);
        const uint64_t nonzero = at_least(blk, 1) & band;
        int k = scan_.ss;
        if (eob_run_ == 0) {
            const HuffmanTable& table = scan_.ac[i];
            while (k <= scan_.se) {
                int rs = symbol(table);
                int r = rs >> 4, s = rs & 15;
                int value = 0;
                if (s) {
                    if (s != 1) corrupt();
                    // The sign comes before the correction bits of the coefficients passed over,
                    // so it must be read ahead of refine_nonzero.
                    value = in_.bits(1) ? p1 : -p1;
                } else if (r != 15) {
                    // No minus one here, unlike in decode_ac_first: this block's remaining
                    // non-zeros are refined below, and the run is counted down after that.
                    eob_run_ = int(1u << r) + int(in_.bits(r));
                    break;
                }
                // The zero the run ends on, with the non-zeros before it refined.
                uint64_t zeros = ~nonzero & span(k, scan_.se);
                // Drops the r lowest zeros, so the next one is the target. From k = 5 with
                // position 6 non-zero and r = 2, 5 and 7 go, 8 is the target, and 6 is refined on
                // the way.
                for (; r > 0 && zeros; --r) zeros &= zeros - 1;
                int target = zeros ? __builtin_ctzll(zeros) : scan_.se + 1;
                refine_nonzero(blk, nonzero & span(k, target));
                if (value) {
                    // The zeros ran out before the run did, so a new value has nowhere to go; a
                    // run of sixteen without a value may end this way.
                    if (target > scan_.se) corrupt();
                    blk[target] = int16_t(value);
                }
                k = target + 1;
            }
        }
        if (eob_run_ > 0) {
            if (k <= scan_.se) refine_nonzero(blk, nonzero & span(k, scan_.se));
            --eob_run_;
        }
    }

    const ScanInfo& scan_;
    BitReader& in_;
    int predictor_[4] = {};
    int eob_run_ = 0;
};

// Where the first `used` destuffed bytes of an interval, which starts at
// `pos` in the file, end there: inside an interval every 0xFF stands for
// the two bytes 0xFF 0x00.
size_t source_end(const uint8_t* destuffed, size_t pos, size_t used) {
    return pos + used + size_t(std::count(destuffed, destuffed + used, uint8_t(0xFF)));
}

}  // namespace

size_t decode_scan(const uint8_t* data, size_t size, size_t pos, const Frame& frame,
                   const ScanInfo& scan, Coefficients& coefficients, ScanQuirks& quirks) {
    ScanBlocks walk(frame, scan, coefficients);
    const int mcus = walk.mcu_count();
    // Without restarts the whole scan is one interval. An image of no MCUs makes this zero, which
    // the next line must not divide by.
    const int per_interval = scan.restart_interval ? scan.restart_interval : mcus;
    const size_t intervals = mcus ? size_t((mcus + per_interval - 1) / per_interval) : 0;
    Destuffed d = destuff(data, size, pos, intervals);
    // Needs a start for each interval plus the closing end; fewer means that the data stopped
    // early.
    if (d.interval_start.size() < intervals + 1) fail("corrupt entropy data (restart markers missing)");

    int16_t* block[ScanBlocks::kMaxBlocksPerMcu];
    int comp[ScanBlocks::kMaxBlocksPerMcu];
    size_t end = pos;
    int mcu = 0;
    for (size_t interval = 0; interval < intervals; ++interval) {
        size_t begin = d.interval_start[interval];
        size_t length = d.interval_start[interval + 1] - begin;
        BitReader reader(d.bytes.data() + begin, length);
        IntervalDecoder decoder(scan, reader);
        int last = mcu + per_interval < mcus ? mcu + per_interval : mcus;
        for (; mcu < last; ++mcu) {
            // Counts MCUs as blocks, which holds because JPEG's AC scans have one component and so
            // one block per MCU.
            mcu += decoder.pass_eob_run(last - mcu);
            if (mcu == last) break;
            int n = walk.blocks(mcu, block, comp);
            ScanBlocks::prefetch_ahead(block, n);
            decoder.decode_mcu(block, comp, n);
            // Tested after each MCU, so truncated data stops here instead of filling the rest with
            // decoded zero bits.
            if (reader.overrun()) corrupt();
        }
        // A run may not reach across a restart or beyond the last MCU.
        if (decoder.eob_run_open()) corrupt();
        size_t bits = reader.consumed_bits();
        size_t used = (bits + 7) / 8;
        int pad_bits = int(used * 8 - bits);
        if (pad_bits) {
            // The unused low bits of the last byte: 13 bits consumed means 2 bytes used and 3
            // padding bits. 111 is the usual filling and is not recorded; 101 is stored as 5 with
            // its interval.
            uint8_t pad = uint8_t(d.bytes[begin + used - 1] & ((1 << pad_bits) - 1));
            if (pad != (1 << pad_bits) - 1) quirks.padding.emplace_back(uint32_t(interval), pad);
        }
        if (interval + 1 < intervals) {
            // An interval before a restart must be used to its last byte. After the last one,
            // leftover bytes are allowed, and `end` points to where they begin in the file.
            if (used != length) fail("unexpected bytes inside a scan");
        } else {
            end = source_end(d.bytes.data() + begin, d.interval_source_pos[interval], used);
        }
    }
    return end;
}

}  // namespace tarnjpg

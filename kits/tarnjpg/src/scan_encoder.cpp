/*
 * Writes the coefficients of one scan as Huffman codes, restart interval by restart interval.
 * encode_scan walks the MCUs and hands their blocks to an IntervalEncoder, which picks the coding
 * from the scan's spectral range (ss, se) and bit positions (ah, al). Progressive AC scans may
 * hold back end-of-band runs and correction bits across blocks, so finish() has to run before the
 * interval is padded. A value for which the scan's table has no code ends in unencodable().
 */
#include "scan_encoder.h"

#include "bit_writer.h"
#include "coefficient_masks.h"
#include "jpeg_error.h"
#include "scan_blocks.h"

namespace tarnjpg {
namespace {

// Zero is answered separately because __builtin_clz is undefined for it; 5 (binary 101) gives 3.
int bit_length(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

[[noreturn]] void unencodable() { fail("coefficients not representable with the file's huffman tables"); }

// Lives for one restart interval: a new object starts with zero DC predictions and no pending
// end-of-band run, which is the reset a restart marker calls for.
class IntervalEncoder {
public:
    static constexpr int kMaxCorrectionBits = 1000;

    IntervalEncoder(const ScanInfo& scan, BitWriter& out) : scan_(scan), out_(out) {}

    void encode_mcu(int16_t* const* block, const int* comp, int count) {
        if (scan_.ss == 0 && scan_.ah == 0) {
            encode_first_dc_mcu(block, comp, count);
            return;
        }
        for (int b = 0; b < count; ++b) {
            const int16_t* blk = block[b];
            int i = comp[b];
            if (scan_.ss == 0) {
                // Refining DC adds one raw bit per block, with no Huffman symbol.
                out_.put((blk[0] >> scan_.al) & 1, 1);
                if (scan_.se > 0) encode_ac_sequential(out_, blk, i);
            } else if (scan_.ah == 0) {
                encode_ac_first(blk, i);
            } else {
                encode_ac_refine(blk, i);
            }
        }
    }

    void finish() { flush_eob_run(); }

private:
    // Sequential scans and first DC scans, the bulk of most files: on a copy
    // of the writer, which stays in registers.
    [[gnu::always_inline]] void encode_first_dc_mcu(int16_t* const* block, const int* comp, int count) {
        BitWriter out = out_;
        for (int b = 0; b < count; ++b) {
            encode_dc_first(out, block[b], comp[b]);
            if (scan_.se > 0) encode_ac_sequential(out, block[b], comp[b]);
        }
        // Until this assignment out_ lacks the MCU's bits, so nothing above may write through
        // out_.
        out_ = out;
    }

    [[gnu::always_inline]] static void symbol(BitWriter& out, const HuffmanTable& table, int s) {
        // A codeword holds the code above its low 8 bits and the code's length in them; zero means
        // the table has no code for the symbol.
        uint32_t word = table.codeword(s);
        if (!word) unencodable();
        out.put(word >> 8, int(word & 0xFF));
    }
    void symbol(const HuffmanTable& table, int s) { symbol(out_, table, s); }

    // The symbol's code and the value's bits in one write.
    [[gnu::always_inline]] static void value(BitWriter& out, const HuffmanTable& table, int run, int v) {
        uint32_t magnitude = uint32_t(v < 0 ? -v : v);
        int n = bit_length(magnitude);
        int s = (run << 4) | n;
        uint32_t word = table.codeword(s);
        if (!word) unencodable();
        // Negative values are sent as v - 1 cut to n bits: 3 gives 11, while -3 gives n = 2 and
        // bits 00, so a leading 0 marks the sign.
        uint32_t bits = uint32_t(v < 0 ? v - 1 : v) & ((1u << n) - 1);
        out.put((word >> 8 << n) | bits, int(word & 0xFF) + n);
    }
    void value(const HuffmanTable& table, int run, int v) { value(out_, table, run, v); }

    [[gnu::always_inline]] void encode_dc_first(BitWriter& out, const int16_t* blk, int i) {
        int v = blk[0] >> scan_.al;
        // Predicted from the previous block of the same scan component, so blocks must arrive in
        // scan order.
        int diff = v - last_dc_[i];
        last_dc_[i] = v;
        uint32_t magnitude = uint32_t(diff < 0 ? -diff : diff);
        int n = bit_length(magnitude);
        uint32_t word = n > 15 ? 0 : scan_.dc[i].codeword(n);
        if (!word) unencodable();
        uint32_t bits = uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << n) - 1);
        out.put((word >> 8 << n) | bits, int(word & 0xFF) + n);
    }

    [[gnu::always_inline]] void encode_ac_sequential(BitWriter& out, const int16_t* blk, int i) {
        const HuffmanTable& table = scan_.ac[i];
        int previous = 0;
        // Bit 0 is the DC coefficient, coded separately; each round clears the lowest set bit.
        for (uint64_t nonzero = at_least(blk, 1) & ~uint64_t(1); nonzero; nonzero &= nonzero - 1) {
            int k = __builtin_ctzll(nonzero);
            int run = k - previous - 1;
            // A run of 20 zeros becomes one 0xF0, standing for 16, and a run of 4 in the next
            // symbol.
            for (; run > 15; run -= 16) symbol(out, table, 0xF0);
            value(out, table, run, blk[k]);
            previous = k;
        }
        // The end-of-block symbol is left out when coefficient 63 itself was coded.
        if (previous < 63) symbol(out, table, 0x00);
    }

    // A run of 5 blocks gives n = 2: symbol 0x20, then two extra bits. The held-back correction
    // bits follow, since they belong to the blocks of that run.
    void flush_eob_run() {
        if (eob_run_ > 0) {
            int n = bit_length(uint32_t(eob_run_)) - 1;
            symbol(*eob_table_, n << 4);
            out_.put(uint32_t(eob_run_), n);
            eob_run_ = 0;
        }
        for (uint8_t bit : pending_corrections_) out_.put(bit, 1);
        pending_corrections_.clear();
    }

    void encode_ac_first(const int16_t* blk, int i) {
        const HuffmanTable& table = scan_.ac[i];
        eob_table_ = &table;
        int previous = scan_.ss - 1;
        uint64_t nonzero = at_least(blk, 1 << scan_.al) & span(scan_.ss, scan_.se);
        for (; nonzero; nonzero &= nonzero - 1) {
            int k = __builtin_ctzll(nonzero);
            int v = blk[k];
            // Shifts the magnitude, not the signed value, to round towards zero: -5 at al = 1
            // becomes -2, where shifting -5 directly would give -3.
            int magnitude = (v < 0 ? -v : v) >> scan_.al;
            int run = k - previous - 1;
            flush_eob_run();
            for (; run > 15; run -= 16) symbol(table, 0xF0);
            value(table, run, v < 0 ? -magnitude : magnitude);
            previous = k;
        }
        // 0x7FFF is the longest run that can be coded, with 14 extra bits, so it is flushed at
        // once.
        if (previous < scan_.se && ++eob_run_ == 0x7FFF) flush_eob_run();
    }

    void encode_ac_refine(const int16_t* blk, int i) {
        const HuffmanTable& table = scan_.ac[i];
        eob_table_ = &table;
        uint64_t range = span(scan_.ss, scan_.se);
        uint64_t nonzero = at_least(blk, 1 << scan_.al) & range;
        uint64_t fresh = nonzero & ~at_least(blk, 2 << scan_.al);  // magnitude 1 at this bit: new in this scan
        int last_new = fresh ? 63 - __builtin_clzll(fresh) : -1;
        int run = 0, previous = scan_.ss - 1;
        block_corrections_.clear();
        for (; nonzero; nonzero &= nonzero - 1) {
            int k = __builtin_ctzll(nonzero);
            run += k - previous - 1;
            previous = k;
            int v = blk[k];
            int m = (v < 0 ? -v : v) >> scan_.al;
            // 0xF0 is written only while a new coefficient is still to come; zeros after the last
            // one are left to the end-of-band run.
            while (run > 15 && k <= last_new) {
                flush_eob_run();
                symbol(table, 0xF0);
                run -= 16;
                put_block_corrections();
            }
            // Already nonzero from an earlier scan: it takes just a correction bit, which waits
            // for the next symbol, and does not count towards the zero run.
            if (m > 1) {
                block_corrections_.push_back(uint8_t(m & 1));
                continue;
            }
            flush_eob_run();
            symbol(table, (run << 4) | 1);
            out_.put(v < 0 ? 0 : 1, 1);
            put_block_corrections();
            run = 0;
        }
        run += scan_.se - previous;
        // Correction bits alone also need an end-of-band run to carry them, even with no zeros
        // left.
        if (run > 0 || !block_corrections_.empty()) {
            ++eob_run_;
            pending_corrections_.insert(pending_corrections_.end(), block_corrections_.begin(),
                                        block_corrections_.end());
            block_corrections_.clear();
            // A block adds at most 63 correction bits, so flushing above 937 keeps the pending
            // ones within 1000.
            if (eob_run_ == 0x7FFF || int(pending_corrections_.size()) > kMaxCorrectionBits - 64 + 1)
                flush_eob_run();
        }
    }

    void put_block_corrections() {
        for (uint8_t bit : block_corrections_) out_.put(bit, 1);
        block_corrections_.clear();
    }

    const ScanInfo& scan_;
    BitWriter& out_;
    int last_dc_[4] = {};
    int eob_run_ = 0;
    const HuffmanTable* eob_table_ = nullptr;
    std::vector<uint8_t> pending_corrections_;
    std::vector<uint8_t> block_corrections_;
};

}  // namespace

void encode_scan(const Frame& frame, const ScanInfo& scan, Coefficients& coefficients,
                 const ScanQuirks& quirks, std::vector<uint8_t>& out) {
    ScanBlocks walk(frame, scan, coefficients);
    const int mcus = walk.mcu_count();
    // Without a restart interval the whole scan is one interval.
    const int per_interval = scan.restart_interval ? scan.restart_interval : mcus;
    int16_t* block[ScanBlocks::kMaxBlocksPerMcu];
    int comp[ScanBlocks::kMaxBlocksPerMcu];
    BitWriter writer(out);
    size_t next_quirk = 0;
    int mcu = 0;
    for (uint32_t interval = 0; mcu < mcus; ++interval) {
        // Restart markers cycle through D0 to D7: interval 1 is preceded by D0, interval 9 by D0
        // again.
        if (interval > 0) writer.marker(uint8_t(0xD0 + ((interval - 1) & 7)));
        IntervalEncoder encoder(scan, writer);
        int last = mcu + per_interval < mcus ? mcu + per_interval : mcus;
        for (; mcu < last; ++mcu) {
            int n = walk.blocks(mcu, block, comp);
            ScanBlocks::prefetch_ahead(block, n);
            encoder.encode_mcu(block, comp, n);
        }
        encoder.finish();
        uint8_t pad = 0xFF;
        // Only the next entry is compared, so the padding quirks must be in ascending interval
        // order. Other intervals are padded with one bits.
        if (next_quirk < quirks.padding.size() && quirks.padding[next_quirk].first == interval)
            pad = quirks.padding[next_quirk++].second;
        writer.pad(pad);
    }
    writer.finish();
}

}  // namespace tarnjpg

// The order in which a scan visits blocks: one block per MCU for a scan of one
// component (over the blocks the image covers), whole MCUs otherwise.
#pragma once

#include <cstdint>

#include "jpeg_structure.h"

namespace tarnjpg {

class ScanBlocks {
public:
    static constexpr int kMaxBlocksPerMcu = 10;

    ScanBlocks(const Frame& frame, const ScanInfo& scan, Coefficients& coefficients)
        : frame_(frame), scan_(scan), coefficients_(coefficients) {
        if (scan.component_count == 1) {
            const FrameComponent& fc = frame.components[scan.component_index[0]];
            columns_ = fc.coded_w;
            mcu_count_ = fc.coded_w * fc.coded_h;
        } else {
            columns_ = frame.mcus_x;
            mcu_count_ = frame.mcus_x * frame.mcus_y;
        }
    }

    int mcu_count() const { return mcu_count_; }

    // Fills the block pointers of one MCU and the scan component of each.
    int blocks(int mcu, int16_t** block, int* scan_component) const {
        int mx = mcu % columns_, my = mcu / columns_;
        if (scan_.component_count == 1) {
            block[0] = coefficients_.block(frame_, scan_.component_index[0], mx, my);
            scan_component[0] = 0;
            return 1;
        }
        int n = 0;
        for (int i = 0; i < scan_.component_count; ++i) {
            int c = scan_.component_index[i];
            const FrameComponent& fc = frame_.components[c];
            for (int v = 0; v < fc.v; ++v)
                for (int h = 0; h < fc.h; ++h) {
                    block[n] = coefficients_.block(frame_, c, mx * fc.h + h, my * fc.v + v);
                    scan_component[n++] = i;
                }
        }
        return n;
    }

    // Blocks a few MCUs on lie this far along the same rows; asking for
    // them early hides the memory's latency on scans that code little per block.
    static void prefetch_ahead(int16_t* const* block, int count) {
        for (int b = 0; b < count; ++b) __builtin_prefetch(block[b] + kPrefetchBlocks * 64);
    }

private:
    static constexpr int kPrefetchBlocks = 8;

    const Frame& frame_;
    const ScanInfo& scan_;
    Coefficients& coefficients_;
    int columns_ = 0;
    int mcu_count_ = 0;
};

}  // namespace tarnjpg

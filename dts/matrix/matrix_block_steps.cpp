/*
 * Applies the per-block steps shared by the streamed bed's bass analysis and encoding passes: a
 * length check, the analysis gain, then bass management.
 */
#include "dts/matrix/matrix_block_steps.h"

#include <stdexcept>

namespace tq::dts {

void scale_and_bass_manage(tq::Channels6& block, double gain, tq::BassManager* bass) {
    const std::size_t n = block.l.size();
    for (const auto* channel : {&block.r, &block.c, &block.lfe, &block.ls, &block.rs}) {
        // The check runs before any sample changes, so a mismatched block throws untouched.
        if (channel->size() != n) throw std::invalid_argument("matrix block channel length mismatch");
    }
    if (gain != 1.0) {
        for (auto* channel : {&block.l, &block.r, &block.c, &block.lfe, &block.ls, &block.rs}) {
            for (float& x : *channel) x = static_cast<float>(static_cast<double>(x) * gain);
        }
    }
    // The n > 0 test keeps an empty flushed tail away from the bass manager.
    if (bass != nullptr && n > 0) bass->process(block);
}

}  // namespace tq::dts

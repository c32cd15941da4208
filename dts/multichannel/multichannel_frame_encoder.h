// The per-stream state of a multichannel frame loop, shared by the adaptive
// multichannel drivers and the matrix surround streaming driver: the layout's
// analyzer, the constant-bitrate sizer, the tuning block and the run
// statistics. One call encodes and writes one frame.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "dts/band_allocation/adaptive_allocation.h"
#include "dts/bitstream/cbr_frame_sizer.h"
#include "dts/input/channel_layout.h"
#include "dts/multichannel/lfe_limiter.h"
#include "dts/multichannel/lfe_quantizer.h"
#include "dts/multichannel/multichannel_analyzer.h"
#include "dts/multichannel/multichannel_run_stats.h"

namespace tq::dts {

// Writes a frame's bytes to `out` at once; a stream in the bad or fail state
// afterwards throws std::runtime_error "failed writing DTS output".
void write_frame_bytes(std::ostream& out, const std::vector<std::uint8_t>& bytes);

class MultichannelFrameEncoder {
public:
    // Builds, in order: the MultichannelAnalyzer of `layout`, the
    // CbrFrameSizer (sample_rate, bit_rate, 1024) and the tuning block
    // (multichannel_adaptive_tuning()). Throws their errors.
    MultichannelFrameEncoder(const ChannelLayout& layout, std::uint32_t sample_rate, std::int32_t bit_rate);

    // One frame: `channels` holds every layout channel in Core order, each
    // at least 1024 samples (zero-padded by the caller); the LFE (last in
    // Core order) is taken from its first 1024 samples when the layout has
    // one, pre-equalised for the decoders' LFE interpolation
    // (lfe_equaliser.h), held within what they reproduce (lfe_limiter.h)
    // and delayed by kLfeAlignmentDelaySamples (the stream starts with that
    // many zeros; the last that many samples of the run are not coded), so
    // it decodes flat and in step with the main channels. Analyses, takes
    // the sizer's next size, writes the frame with write_multichannel_frame,
    // writes its bytes to `out` (write_frame_bytes) and counts it.
    void encode_frame(const std::vector<std::vector<double>>& channels, std::ostream& out);

    const MultichannelRunStats& stats() const { return stats_; }
    const AdaptiveTuning& tuning() const { return tuning_; }
    const ChannelLayout& layout() const { return analyzer_.layout(); }

private:
    MultichannelAnalyzer analyzer_;
    CbrFrameSizer sizer_;
    AdaptiveTuning tuning_;
    std::uint32_t sample_rate_;
    std::uint32_t bit_rate_;
    std::vector<double> lfe_;  // 1024: the equalised, delayed LFE of the frame being coded
    // The equaliser's history (the previous frame's last
    // kLfeAlignmentDelaySamples + kLfeEqualiserReach LFE samples), then
    // the frame's own 1024.
    std::vector<double> lfe_window_;
    LfeLimiter lfe_limiter_;  // holds the coded LFE within what decoders reproduce
    MultichannelRunStats stats_;
};

}  // namespace tq::dts

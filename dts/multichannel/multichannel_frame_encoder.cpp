/*
 * Encodes one Core frame per call. The primary channels go through the QMF analyser. The LFE is
 * delayed, pre-equalised and limited in a sliding window that carries across frames. The frame
 * writer then packs both into the byte size the sizer gives for this frame, and the bytes go to
 * the output and into the statistics.
 */
#include "dts/multichannel/multichannel_frame_encoder.h"

#include <algorithm>
#include <stdexcept>

#include "dts/bitstream/core_frame.h"
#include "dts/multichannel/lfe_equaliser.h"
#include "dts/multichannel/multichannel_frame_writer.h"
#include "platform/descriptor_stream.h"

namespace tq::dts {

namespace {

// The history kept between frames: the 224-sample alignment delay plus the 192 samples the
// equaliser reaches back from its first centre.
constexpr std::size_t kEqualiserHistory = kLfeAlignmentDelaySamples + kLfeEqualiserReach;  // 416

}  // namespace

// A failed write throws std::runtime_error carrying the platform's reason; frames written earlier
// stay in the output.
void write_frame_bytes(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("failed writing DTS output: " + platform::write_failure_reason(out));
}

MultichannelFrameEncoder::MultichannelFrameEncoder(const ChannelLayout& layout, std::uint32_t sample_rate,
                                                   std::int32_t bit_rate)
    : analyzer_(layout),
      sizer_(static_cast<std::int32_t>(sample_rate), bit_rate, kQmfFrameSamples),
      tuning_(multichannel_adaptive_tuning()),
      sample_rate_(sample_rate),
      bit_rate_(static_cast<std::uint32_t>(bit_rate)),
      lfe_(kQmfFrameSamples, 0.0),
      lfe_window_(kEqualiserHistory + kQmfFrameSamples, 0.0),
      lfe_limiter_(sample_rate) {}

void MultichannelFrameEncoder::encode_frame(const std::vector<std::vector<double>>& channels, std::ostream& out) {
    const std::vector<SubbandBlock> blocks = analyzer_.analyze_frame(channels);
    const ChannelLayout& layout = analyzer_.layout();
    const double* lfe = nullptr;
    if (layout.has_lfe) {
        // The LFE (last in the built-in Core orders); analyze_frame checked its length.
        std::size_t index = 0;
        while (layout.speakers[index] != kSpeakerLfe) ++index;  // has_lfe: one channel is the LFE
        // Sample p of the frame is centred on the source sample
        // kLfeAlignmentDelaySamples before it: the alignment delay.
        std::copy_n(channels[index].begin(), kQmfFrameSamples, lfe_window_.begin() + kEqualiserHistory);
        // centre[p] is window sample 192 + p, the source sample 224 before frame sample p, with
        // 192 samples on each side for the taps; p = 0 reads window samples 0, 64, ..., 384.
        const double* centre = lfe_window_.data() + kLfeEqualiserReach;
        for (std::size_t p = 0; p < kQmfFrameSamples; ++p) lfe_[p] = equalise_lfe_sample(centre + p);
        // The unequalised centres serve as the limiter's plain samples, so it can scale the
        // equaliser's lift apart from the signal.
        lfe_limiter_.process_frame(centre, lfe_.data());
        // Slides the last 416 samples to the front so the next frame's delayed, equalised samples
        // continue across the boundary.
        std::copy(lfe_window_.end() - kEqualiserHistory, lfe_window_.end(), lfe_window_.begin());
        lfe = lfe_.data();
    }
    // Each call advances the sizer, so it is made once per frame, in stream order.
    const std::uint16_t target = sizer_.next_frame_bytes();
    MultichannelFrame frame;
    // lfe stays null for a layout without an LFE.
    write_multichannel_frame(frame, blocks, layout, lfe, sample_rate_, bit_rate_, target, tuning_);
    write_frame_bytes(out, frame.core.frame_bytes);
    stats_.record_frame(frame);
}

}  // namespace tq::dts

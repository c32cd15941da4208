/*
 * Drives a whole stereo input through per-frame coding. Each pair of 1024-sample blocks goes
 * through one QMF analysis bank per channel into a shared subband buffer, the constant-bitrate
 * sizer picks the frame size, and either the stereo frame policy or the forced span24 path codes
 * the frame. The bytes are then written and counted. StereoStreamEncoder holds everything carried
 * between frames (banks, sizer, frame states, statistics), so encode_frame must run once per frame
 * in stream order, and print_report must run after the last frame. The two entry points differ
 * only in where the samples come from.
 */
#include "dts/stereo/stereo_drivers.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "dts/bitstream/cbr_frame_sizer.h"
#include "dts/bitstream/stream_length.h"
#include "dts/stereo/stereo_frame_policy.h"
#include "dts/stereo/stereo_frame_settings.h"
#include "dts/stereo/stereo_frame_state.h"
#include "dts/input/pcm_format.h"
#include "dts/input/pcm_reader.h"
#include "dts/qmf/qmf_analysis_bank.h"
#include "dts/span24/span24_quality_frame.h"
#include "dts/stereo/experimental_span24_config.h"
#include "dts/stereo/stereo_report.h"
#include "platform/descriptor_stream.h"

namespace tq::dts {
namespace {

constexpr std::uint32_t kFrameSamples = kCoreFrameSamples;
constexpr std::uint8_t kStereoAmode = 2;

// The settings every stereo frame of a stream is coded with.
StereoFrameSettings make_stereo_frame_settings(const EncoderOptions& options) {
    StereoFrameSettings settings;
    settings.tuning = stereo_adaptive_tuning();  // ABITS 8..26, reserve 64, floor 1e-6, high bands 0.65
    // These positional initialisers follow the field order of PredictorSearchSettings and
    // AdpcmRateConfig and equal their declared defaults; reordering those fields would silently
    // change the values.
    settings.predictor_search = PredictorSearchSettings{3.0, 24};
    settings.adpcm_rate = AdpcmRateConfig{8, 26, 1.0, true, 1e-24, 1e-9};
    settings.span24_quality = Span24QualityConfig{};  // encode_stereo_frame sets its own copy per frame
    settings.production_candidate = options.production_candidate;
    // --legacy is not read: it asks for what the stereo path does anyway.
    return settings;
}

// One stream's encoder: banks, sizer, carried frame state and statistics.
class StereoStreamEncoder {
public:
    StereoStreamEncoder(std::ostream& output, std::uint32_t sample_rate, const EncoderOptions& options)
        : output_(output),
          sample_rate_(sample_rate),
          bit_rate_(options.bitrate),
          sizer_(static_cast<std::int32_t>(sample_rate), options.bitrate, kFrameSamples),
          settings_(make_stereo_frame_settings(options)),
          experimental_(options.span24_experimental),
          experimental_mode_(options.span24_mode) {
        // experimental_config_ stays default-constructed when the flag is off, and it is read only
        // on the experimental path.
        if (experimental_) experimental_config_ = experimental_span24_config(options, sample_rate, options.bitrate);
    }

    // Codes one frame from two blocks of exactly 1024 samples and writes it.
    void encode_frame(const double* left, const double* right) {
        // Left's subband values fill the first kQmfFrameSamples entries of subbands_ and right's
        // the next, the channel-after-channel layout both frame encoders read through one span.
        left_bank_.analyze_channel_frame(left, std::span<double, kQmfFrameSamples>(subbands_.data(), kQmfFrameSamples));
        right_bank_.analyze_channel_frame(
            right, std::span<double, kQmfFrameSamples>(subbands_.data() + kQmfFrameSamples, kQmfFrameSamples));
        // The sizer advances exactly once per frame, before the path is chosen, so frame sizes
        // follow the same sequence on either path.
        const std::uint16_t target = sizer_.next_frame_bytes();
        stats_.smallest_frame = std::min(stats_.smallest_frame, target);
        stats_.largest_frame = std::max(stats_.largest_frame, target);

        const std::span<const double> block(subbands_);
        if (experimental_) {
            // The forced span24 mode: every frame is a span24 frame, coded
            // with the stream's own span24 state.
            const Span24QualityFrame frame = encode_span24_quality_frame(
                block, kStereoAmode, experimental_state_, sample_rate_, static_cast<std::uint32_t>(bit_rate_), target,
                experimental_config_);
            ++stats_.span24_frames;
            write_frame(frame.frame_bytes, target);
            // Returning here leaves state_ untouched, so the forced span24 path and the stereo
            // policy never share carried state.
            return;
        }
        const StereoFrameResult result = encode_stereo_frame(
            block, kStereoAmode, state_, sample_rate_, static_cast<std::uint32_t>(bit_rate_), target, settings_);
        // A result path of 1 is counted as a span24 frame, together with its prediction and
        // reinvestment figures; any other path counts as a rate-optimised frame.
        if (result.path == 1) {
            ++stats_.span24_frames;
            stats_.span24_predictions += result.span24_predictions;
            stats_.span24_reinvested_bits += result.span24_reinvested_bits;
        } else {
            ++stats_.rate_optimized_frames;
        }
        write_frame(result.frame_bytes, target);
    }

    // `total_samples`: the input's samples per channel; the frames written
    // hold them and the zeros after them.
    void print_report(const std::string& input_text, std::uint64_t total_samples) const {
        // Example: 2500 input samples give 3 frames, so 3 × 1024 − 2500 = 572 zero samples are
        // reported as padding.
        const std::uint64_t padded = stats_.frames_written * kFrameSamples - total_samples;
        print_stereo_report(std::cout, input_text, bit_rate_, sample_rate_, padded, stats_,
                            experimental_ ? &experimental_mode_ : nullptr);
    }

private:
    void write_frame(const std::vector<std::uint8_t>& frame_bytes, std::uint16_t target) {
        output_.write(reinterpret_cast<const char*>(frame_bytes.data()),
                      static_cast<std::streamsize>(frame_bytes.size()));
        // The stream is checked after every frame, so a failing output stops the run with all
        // earlier frames already written; the counters advance only after a successful write.
        if (!output_) throw std::runtime_error("failed writing DTS output: " + platform::write_failure_reason(output_));
        stats_.bytes_written += target;
        ++stats_.frames_written;
    }

    std::ostream& output_;
    std::uint32_t sample_rate_;
    std::int32_t bit_rate_;
    CbrFrameSizer sizer_;
    QmfAnalysisBank left_bank_;
    QmfAnalysisBank right_bank_;
    StereoFrameState state_;
    StereoFrameSettings settings_;
    // --experimental-span24: its search configuration, its own span24 state
    // and the mode text for the report.
    bool experimental_;
    std::string experimental_mode_;
    Span24QualityConfig experimental_config_;
    Span24FrameState experimental_state_;
    StereoRunStats stats_;
    std::array<double, 2 * kQmfFrameSamples> subbands_{};  // L's block, then R's
};

}  // namespace

void encode_stereo_stream(std::istream& input, std::ostream& output, const PcmInputInfo& info,
                          const EncoderOptions& options) {
    const std::uint64_t total = pcm_frame_count(info);
    std::vector<std::uint8_t> scratch;
    // One full block of raw PCM bytes is reserved up front for the scratch buffer that every read
    // is given.
    scratch.reserve(std::size_t{kFrameSamples} * pcm_frame_bytes(info));
    std::vector<std::vector<double>> channels;
    StereoStreamEncoder encoder(output, info.sample_rate, options);

    // The frames past the input (at most one) carry only zeros.
    std::uint64_t consumed = 0;
    for (std::uint64_t frame = 0; frame < core_frame_count(total); ++frame) {
        // n is the number of input samples left for this frame, at most 1024; for example, 2500
        // samples give 1024, 1024 and 452.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kFrameSamples, total - consumed));
        if (n > 0) {
            read_pcm_block(input, info, n, scratch, channels);
            if (channels.size() != 2) throw std::runtime_error("internal stereo PCM mapping failure");
        } else {
            // With no input left, the previous block is cleared so that the resize below fills the
            // whole block with zeros.
            for (auto& channel : channels) channel.clear();
        }
        // A short final block is padded with zeros up to the full frame that encode_frame reads.
        for (auto& channel : channels) channel.resize(kFrameSamples, 0.0);
        encoder.encode_frame(channels[0].data(), channels[1].data());
        consumed += n;
    }
    // The report is printed only after every frame has been written; an exception thrown earlier
    // skips it.
    encoder.print_report(
        stereo_stream_input_text(info.sample_rate, pcm_format_name(info.format), total, input_kind_name(info)), total);
}

void encode_stereo_memory(std::ostream& output, const std::vector<std::vector<double>>& channels,
                          std::uint32_t sample_rate, const EncoderOptions& options, const std::string& label) {
    if (channels.size() != 2) throw std::runtime_error("stereo memory input requires 2 channels");
    if (channels[0].size() != channels[1].size()) throw std::runtime_error("stereo channel length mismatch");
    const std::uint64_t total = channels[0].size();
    StereoStreamEncoder encoder(output, sample_rate, options);

    // Both buffers are zeroed for every frame, and the offset test skips the copy for frames
    // wholly past the input, so a partial or empty frame carries zeros after the copied samples.
    std::array<double, kFrameSamples> left{};
    std::array<double, kFrameSamples> right{};
    for (std::uint64_t frame = 0; frame < core_frame_count(total); ++frame) {
        const std::uint64_t offset = frame * kFrameSamples;
        left.fill(0.0);
        right.fill(0.0);
        if (offset < total) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kFrameSamples, total - offset));
            std::copy_n(channels[0].begin() + static_cast<std::ptrdiff_t>(offset), n, left.begin());
            std::copy_n(channels[1].begin() + static_cast<std::ptrdiff_t>(offset), n, right.begin());
        }
        encoder.encode_frame(left.data(), right.data());
    }
    encoder.print_report(stereo_memory_input_text(sample_rate, total, label), total);
}

}  // namespace tq::dts

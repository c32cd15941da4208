/*
 * Drives the multichannel encoder over a whole input. Both entry points cut the samples into
 * 1024-sample frames and zero-pad the tail. Each frame goes to one MultichannelFrameEncoder, whose
 * state carries from frame to frame, and its statistics are printed at the end. The stream variant
 * reads PCM block by block and reports the padding it added; the memory variant copies from
 * vectors already in memory and reports a padding of 0.
 */
#include "dts/multichannel/multichannel_drivers.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "dts/bitstream/stream_length.h"
#include "dts/multichannel/multichannel_frame_encoder.h"
#include "dts/multichannel/multichannel_report.h"
#include "dts/input/pcm_format.h"
#include "dts/input/pcm_reader.h"

namespace tq::dts {

namespace {

constexpr std::uint32_t kFrameSamples = kCoreFrameSamples;

}  // namespace

void encode_adaptive_multichannel_stream(std::istream& input, std::ostream& output, const PcmInputInfo& info,
                                         const EncoderOptions& options) {
    // The check runs before any read or write, so a rejected option leaves both streams untouched.
    if (options.legacy || options.production_candidate || options.span24_experimental)
        throw std::runtime_error("--legacy, --production-candidate and --experimental-span24 are stereo-only");
    const std::uint64_t total = pcm_frame_count(info);

    MultichannelFrameEncoder encoder(info.layout, info.sample_rate, options.bitrate);
    std::vector<std::uint8_t> buffer;
    buffer.reserve(std::size_t{kFrameSamples} * pcm_frame_bytes(info));
    std::vector<std::vector<double>> channels;

    // Only whole sample frames are read: a trailing partial frame of the data
    // is never touched. The frames past the input (at most one) carry only zeros.
    std::uint64_t done = 0;
    for (std::uint64_t frame = 0; frame < core_frame_count(total); ++frame) {
        // n counts the real samples in this frame: 1024 while input remains, then the remainder,
        // then 0 for a frame past the input. For example, 2500 samples give 1024, 1024, 452.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kFrameSamples, total - done));
        if (n > 0) {
            read_pcm_block(input, info, n, buffer, channels);
        } else {
            // A frame past the input clears the channels, so the resize below fills them wholly
            // with zeros instead of keeping the previous block.
            for (auto& channel : channels) channel.clear();
        }
        // Pads a short last block with zeros up to 1024; full blocks are unchanged.
        for (auto& channel : channels) channel.resize(kFrameSamples, 0.0);
        encoder.encode_frame(channels, output);
        done += n;
    }

    // The padding is the number of samples encoded minus the number read. For example, 3 frames
    // for 2500 samples give 3072 - 2500 = 572.
    const auto padded = static_cast<std::uint32_t>(encoder.stats().frames * kFrameSamples - total);
    print_multichannel_report(std::cout,
                              multichannel_stream_input_text(info.sample_rate, pcm_format_name(info.format),
                                                             info.layout, total, input_kind_name(info)),
                              options.bitrate, info.sample_rate, info.layout, encoder.stats(), padded);
}

void encode_adaptive_multichannel_memory(std::ostream& output, const std::vector<std::vector<double>>& channels,
                                         const ChannelLayout& layout, std::uint32_t sample_rate,
                                         const EncoderOptions& options, const std::string& label) {
    // All three checks run before the encoder is built, so a mismatched input writes nothing.
    if (!is_valid_layout(layout)) throw std::runtime_error("unsupported channel layout");
    if (channels.size() != layout.channels) throw std::runtime_error("memory PCM channel count mismatch");
    for (const auto& channel : channels) {
        if (channel.size() != channels.front().size()) throw std::runtime_error("memory PCM channel lengths differ");
    }
    const std::uint64_t total = channels.front().size();

    MultichannelFrameEncoder encoder(layout, sample_rate, options.bitrate);
    // One 1024-sample block per channel is reused for every frame.
    std::vector<std::vector<double>> block(channels.size(), std::vector<double>(kFrameSamples));
    std::uint64_t done = 0;
    for (std::uint64_t frame = 0; frame < core_frame_count(total); ++frame) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kFrameSamples, total - done));
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const auto from = channels[c].begin() + static_cast<std::ptrdiff_t>(done);
            // Copies the frame's n samples and zero-fills the rest, so a short final frame keeps
            // no samples from the frame before.
            std::fill(std::copy(from, from + static_cast<std::ptrdiff_t>(n), block[c].begin()), block[c].end(), 0.0);
        }
        encoder.encode_frame(block, output);
        done += n;
    }

    print_multichannel_report(std::cout, multichannel_memory_input_text(sample_rate, layout, total, label),
                              options.bitrate, sample_rate, layout, encoder.stats(), 0);
}

}  // namespace tq::dts

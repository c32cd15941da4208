// The in-memory matrix bed: the whole stereo signal decoded at once, then
// handed to the in-memory multichannel path.
//
// The signal is held several times over (input doubles, floats, the decoded
// bed, the doubles handed on); every buffer is released as soon as the next
// stage has its copy, so at most about 60 bytes per sample frame are held at
// once.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "dts/input/channel_layout.h"
#include "dts/matrix/bass_manager.h"
#include "dts/matrix/bed_headroom.h"
#include "dts/matrix/float_samples.h"
#include "dts/matrix/matrix_bed_drivers.h"
#include "dts/matrix/matrix_bed_report.h"
#include "dts/matrix/matrix_decoder.h"
#include "dsp/headroom_gain.h"
#include "platform/memory_budget.h"
#include "dts/multichannel/multichannel_drivers.h"

namespace tq::dts {

namespace {

// Peak bytes per sample frame of the bed's road: six float channels being
// turned into six double channels (6 x 8 + 4 at the last step), with room
// for the stereo floats and the encoder's own working set.
constexpr std::uint64_t kBedBytesPerFrame = 60;

template <typename T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// Moves `samples` to doubles and releases the floats.
std::vector<double> to_doubles_releasing(std::vector<float>& samples) {
    std::vector<double> out(samples.begin(), samples.end());
    release(samples);
    return out;
}

void append_tail(std::vector<float>& channel, const std::vector<float>& tail) {
    channel.insert(channel.end(), tail.begin(), tail.end());
}

}  // namespace

void encode_matrix_bed_memory(std::ostream& output, std::vector<std::vector<double>> channels,
                              std::uint32_t sample_rate, const EncoderOptions& options,
                              const std::string& source_label) {
    encode_matrix_bed_memory(output, std::move(channels), sample_rate, options, source_label,
                             platform::decoded_audio_memory_budget());
}

void encode_matrix_bed_memory(std::ostream& output, std::vector<std::vector<double>> channels,
                              std::uint32_t sample_rate, const EncoderOptions& options, const std::string& source_label,
                              std::uint64_t memory_budget_bytes) {
    if (channels.size() != 2) throw std::runtime_error("--matrix-decode requires 2-channel stereo input");
    if (channels[0].size() != channels[1].size()) throw std::runtime_error("stereo channel length mismatch");
    const std::size_t n = channels[0].size();

    tq::MatrixDecoder decoder({sample_rate, options.rear_delay_ms});
    const std::uint64_t bed_frames = static_cast<std::uint64_t>(n) + decoder.delay_samples();
    if (bed_frames > memory_budget_bytes / kBedBytesPerFrame) {
        throw std::runtime_error("matrix bed does not fit in memory (" + std::to_string(memory_budget_bytes) +
                                 " bytes available)");
    }

    std::vector<float> left;
    std::vector<float> right;
    doubles_to_floats(channels[0], n, left);
    doubles_to_floats(channels[1], n, right);
    release(channels);

    // Room for the tail from the start, so that appending it never moves a channel.
    tq::Channels6 bed;
    for (auto* channel : {&bed.l, &bed.r, &bed.c, &bed.lfe, &bed.ls, &bed.rs}) {
        channel->reserve(static_cast<std::size_t>(bed_frames));
    }
    decoder.decode_block(left.data(), right.data(), n, bed);
    release(left);
    release(right);

    tq::Channels6 tail;
    const tq::MatrixSteeringStats stats = decoder.flush(tail);
    append_tail(bed.l, tail.l);
    append_tail(bed.r, tail.r);
    append_tail(bed.c, tail.c);
    append_tail(bed.lfe, tail.lfe);
    append_tail(bed.ls, tail.ls);
    append_tail(bed.rs, tail.rs);

    float peak = 0.0f;
    for (const auto* channel : {&bed.l, &bed.r, &bed.c, &bed.ls, &bed.rs}) {
        for (float x : *channel) peak = std::max(peak, std::fabs(x));
    }
    const float gain = tq::dsp::headroom_gain(peak);
    if (gain != 1.0f) {
        for (auto* channel : {&bed.l, &bed.r, &bed.c, &bed.lfe, &bed.ls, &bed.rs}) {
            for (float& x : *channel) x *= gain;
        }
    }

    float headroom_gain = 1.0f;
    if (options.bass_management) {
        tq::BassManager bass({sample_rate, options.crossover_hz, options.lfe_gain_db});
        bass.process(bed);
        headroom_gain = tq::whole_bed_headroom_gain(bed);
        tq::scale_bed(bed, headroom_gain);
    }

    // Core order C, L, R, Ls, Rs, LFE.
    std::vector<std::vector<double>> core;
    core.reserve(6);
    for (auto* channel : {&bed.c, &bed.l, &bed.r, &bed.ls, &bed.rs, &bed.lfe}) {
        core.push_back(to_doubles_releasing(*channel));
    }

    if (!options.quiet) {
        print_matrix_memory_line(std::cout, options.bass_management, stats.max_centre_steer, stats.max_surround_steer,
                                 options.rear_delay_ms, headroom_gain);
    }
    encode_adaptive_multichannel_memory(output, core, layout_5_1(), sample_rate, options, source_label);
}

}  // namespace tq::dts

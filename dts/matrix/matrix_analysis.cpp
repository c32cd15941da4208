/*
 * Runs the two whole-file passes before a streamed matrix encode. A shared helper rewinds the
 * input, reads it in blocks of kMatrixBlockFrames, converts each block to floats and hands it to a
 * lambda. The matrix pass folds the steering maxima and the bed's peak into a gain. The bass pass
 * repeats the decode with that gain, bass-manages each block and tracks both the six-channel peak
 * and the coded LFE's peak. Decoder and bass-manager state carry over between blocks, so the
 * blocks must go through in order.
 */
#include "dts/matrix/matrix_analysis.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dts/matrix/bass_manager.h"
#include "dts/matrix/bed_headroom.h"
#include "dts/matrix/matrix_block_steps.h"
#include "dts/matrix/float_samples.h"
#include "dts/matrix/matrix_decoder.h"
#include "dts/input/pcm_reader.h"
#include "dts/multichannel/coded_lfe_peak.h"

namespace tq::dts {

namespace {

const std::optional<std::string> kMatrixLabel{"Matrix analysis"};
const std::optional<std::string> kBassLabel{"Bass analysis"};

// Reads the input block by block from its first PCM byte and hands each
// block, as left and right floats, to `step`; reports progress under `label`
// after every block. Returns the total of sample frames read.
template <typename Step>
std::uint64_t for_each_stereo_block(std::istream& input, const PcmInputInfo& info, tq::ProgressLine& progress,
                                    const std::optional<std::string>& label, Step&& step) {
    // Checked before the rewind, so a non-stereo input fails without any read.
    if (info.layout.channels != 2) throw std::runtime_error("--matrix-decode requires 2-channel stereo input");
    rewind_pcm_input(input, info);
    const std::uint64_t total = pcm_frame_count(info);
    std::vector<std::uint8_t> bytes;
    std::vector<std::vector<double>> channels;
    std::vector<float> left;
    std::vector<float> right;
    std::uint64_t done = 0;
    while (done < total) {
        // The last block is short: 2500 frames give blocks of 1024, 1024 and 452.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kMatrixBlockFrames, total - done));
        read_pcm_block(input, info, n, bytes, channels);
        doubles_to_floats(channels[0], n, left);
        doubles_to_floats(channels[1], n, right);
        step(left, right);
        done += n;
        progress.update_progress(label, done, total);
    }
    return total;
}

}  // namespace

MatrixAnalysis run_matrix_analysis(std::istream& input, const PcmInputInfo& info, tq::ProgressLine& progress) {
    MatrixAnalysis analysis;
    tq::MatrixDecoder decoder({info.sample_rate, 0.0});
    tq::Channels6 bed;
    float peak = 0.0f;
    const std::uint64_t total = for_each_stereo_block(
        input, info, progress, kMatrixLabel, [&](const std::vector<float>& left, const std::vector<float>& right) {
            const tq::MatrixSteeringStats stats = decoder.decode_block(left.data(), right.data(), left.size(), bed);
            analysis.max_centre_steer =
                std::max(analysis.max_centre_steer, static_cast<double>(stats.max_centre_steer));
            analysis.max_surround_steer =
                std::max(analysis.max_surround_steer, static_cast<double>(stats.max_surround_steer));
            // Without a rear delay Rs is Ls, and the decoder leaves the LFE at 0.
            for (std::size_t i = 0; i < bed.l.size(); ++i) {
                peak = std::max(
                    {peak, std::fabs(bed.l[i]), std::fabs(bed.r[i]), std::fabs(bed.c[i]), std::fabs(bed.ls[i])});
            }
        });
    analysis.peak = peak;
    // A peak of exactly 1.0 keeps the gain at exactly 1.
    analysis.gain = analysis.peak > 1.0 ? 1.0 / analysis.peak : 1.0;
    // Reports completion even on an empty input, where the loop never ran.
    progress.update_progress(kMatrixLabel, total, total);
    return analysis;
}

BassAnalysis run_bass_analysis(std::istream& input, const PcmInputInfo& info, const EncoderOptions& options,
                               double matrix_gain, tq::ProgressLine& progress) {
    tq::MatrixDecoder decoder({info.sample_rate, options.rear_delay_ms});
    tq::BassManager bass({info.sample_rate, options.crossover_hz, options.lfe_gain_db});
    tq::Channels6 bed;
    CodedLfePeak lfe_peak;
    BassAnalysis analysis;
    const std::uint64_t total = for_each_stereo_block(
        input, info, progress, kBassLabel, [&](const std::vector<float>& left, const std::vector<float>& right) {
            decoder.decode_block(left.data(), right.data(), left.size(), bed);
            // The same scaling and bass management the encoding pass uses, so the measured peak is
            // the one that pass will see.
            scale_and_bass_manage(bed, matrix_gain, &bass);
            analysis.peak = std::max(analysis.peak, tq::bed_peak(bed));
            // The coded LFE peak accumulates across blocks and is read only once, at the end.
            lfe_peak.add(bed.lfe.data(), bed.lfe.size());
        });
    // The decoder's rear-delay tail goes through the same bass manager, whose filter state
    // continues from the last block.
    decoder.flush(bed);
    scale_and_bass_manage(bed, matrix_gain, &bass);
    analysis.peak = std::max(analysis.peak, tq::bed_peak(bed));
    lfe_peak.add(bed.lfe.data(), bed.lfe.size());
    // The coded LFE can raise the peak, within the cap applied by bass_managed_bed_peak.
    analysis.peak = tq::bass_managed_bed_peak(analysis.peak, lfe_peak.finish());
    analysis.gain = tq::bed_headroom_gain(analysis.peak);
    progress.update_progress(kBassLabel, total, total);
    return analysis;
}

}  // namespace tq::dts

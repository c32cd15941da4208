// The --spectral-analysis report on the 48 kHz audio: up to six 256-frame
// blocks per channel, each analysed over a 512-sample window (the 256 frames
// before the block and the block itself, zeros outside the signal) with the
// encoder's own kernels, which the caller passes in:
//   gain_range(std::span<const double, 512>) -> gain range code (integer)
//   mdct(std::span<const double, 512>)       -> 256 coefficients
//   extract(coefficients)                    -> exponents (integers 0..24)
//   prepare_d15(exponents, count)            -> a D15 set of the first `count`
//                                               exponents; throws when it cannot
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <span>

#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

// The report with the encoder's kernels: gain_range_code, mdct_long,
// extract_exponents and a D15 prepare_exponent_set.
void print_spectral_report(std::ostream& out, const PcmAudio& audio);

template <class GainRange, class Mdct, class Extract, class PrepareD15>
void write_spectral_report(std::ostream& out, const PcmAudio& audio, GainRange&& gain_range, Mdct&& mdct,
                           Extract&& extract, PrepareD15&& prepare_d15) {
    const std::uint64_t frames = audio.frame_count();
    const std::uint64_t blocks = std::min<std::uint64_t>(6, (frames + 255) / 256);
    std::uint64_t channel_blocks = 0;
    double peak = 0.0;
    unsigned min_exponent = 24, max_exponent = 0, max_gain_range = 0;
    std::array<double, 512> window{};
    for (std::uint64_t b = 0; b < blocks; ++b) {
        for (std::uint32_t c = 0; c < audio.channels; ++c) {
            for (std::int64_t i = 0; i < 512; ++i) {
                const std::int64_t frame = static_cast<std::int64_t>(b) * 256 - 256 + i;
                window[static_cast<std::size_t>(i)] =
                    (frame < 0 || static_cast<std::uint64_t>(frame) >= frames)
                        ? 0.0
                        : audio.samples[static_cast<std::size_t>(frame) * audio.channels + c];
            }
            const std::span<const double, 512> view(window);
            max_gain_range = std::max(max_gain_range, static_cast<unsigned>(gain_range(view)));
            const auto coefficients = mdct(view);
            const auto exponents = extract(coefficients);
            for (const double x : coefficients) peak = std::max(peak, std::fabs(x));
            for (const auto e : exponents) {
                min_exponent = std::min(min_exponent, static_cast<unsigned>(e));
                max_exponent = std::max(max_exponent, static_cast<unsigned>(e));
            }
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(253, std::size(exponents)));
            prepare_d15(exponents, count);
            ++channel_blocks;
        }
    }
    out << "Spectral:   " << channel_blocks << " channel-block(s), long MDCT\n";
    const std::streamsize precision = out.precision(6);
    out << "             peak coefficient " << std::scientific << peak;
    out.unsetf(std::ios::floatfield);
    out.precision(precision);
    out << "\n";
    out << "             raw exponent range " << min_exponent << ".." << max_exponent << ", max gainrng "
        << max_gain_range << "\n";
    out << "             D15 preprocessing: validated for analyzed blocks\n";
}

}  // namespace tq::ac3

// --spectral-analysis on the built program: the report's figures against a
// transform computed here straight from the A/52 formula, the six-block
// limit, and the two ways the report ends (with --preflight nothing is
// written; alone, the file is encoded after the report).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "ac3/analysis/mdct.h"
#include "ac3/testing/tq_ac3_process.h"
#include "testing/temp_dir.h"

namespace tq::ac3 {
namespace {

constexpr std::size_t kFrames = 2000;  // eight 256-frame blocks; the report takes six

// Left: 1 kHz at 0.3 (gain range code 1), then a 0.9 burst after frame 1600,
// beyond the sixth block's window. Right: 3 kHz at 0.6.
std::vector<std::int32_t> fixture_samples() {
    std::vector<std::int32_t> s(2 * kFrames);
    for (std::size_t f = 0; f < kFrames; ++f) {
        const double t = static_cast<double>(f) / 48000.0;
        const double left = f >= 1600 ? 0.9 : 0.3 * std::sin(2 * std::numbers::pi * 1000 * t);
        s[2 * f] = static_cast<std::int32_t>(std::lround(left * 32767));
        s[2 * f + 1] = static_cast<std::int32_t>(std::lround(0.6 * std::sin(2 * std::numbers::pi * 3000 * t) * 32767));
    }
    return s;
}

// The report's lines, from X[k] = (-2/N) sum x[n] w[n] cos(2pi/4N (2n+1)(2k+1) + pi/4 (2k+1)), N = 512.
std::string expected_report(const std::vector<std::int32_t>& s) {
    const auto& w = ac3_window();
    double peak = 0.0;
    int min_exp = 24, max_exp = 0, gain_range = 0;
    for (int b = 0; b < 6; ++b) {
        for (int c = 0; c < 2; ++c) {
            std::vector<double> x(512, 0.0);
            double window_peak = 0.0;
            for (int i = 0; i < 512; ++i) {
                const long frame = b * 256L - 256 + i;
                if (frame < 0 || frame >= static_cast<long>(kFrames)) continue;
                x[i] = static_cast<float>(s[static_cast<std::size_t>(2 * frame + c)] / 32768.0);
                window_peak = std::max(window_peak, std::fabs(x[i]));
            }
            gain_range = std::max(gain_range, window_peak >= 0.5 ? 0 : window_peak >= 0.25 ? 1 : window_peak >= 0.125 ? 2 : 3);
            for (int k = 0; k < 256; ++k) {
                double sum = 0.0;
                for (int n = 0; n < 512; ++n) {
                    sum += x[n] * w[n] *
                           std::cos(2 * std::numbers::pi / 2048 * (2 * n + 1) * (2 * k + 1) +
                                    std::numbers::pi / 4 * (2 * k + 1));
                }
                const double coefficient = -2.0 / 512 * sum;
                peak = std::max(peak, std::fabs(coefficient));
                int e = 0;
                std::frexp(std::fabs(coefficient), &e);
                const int exponent = std::fabs(coefficient) < 0x1p-25 ? 24 : std::clamp(-e, 0, 24);
                min_exp = std::min(min_exp, exponent);
                max_exp = std::max(max_exp, exponent);
            }
        }
    }
    std::ostringstream out;
    out << "Spectral:   12 channel-block(s), long MDCT\n"
        << "             peak coefficient " << std::scientific << std::setprecision(6) << peak << "\n"
        << "             raw exponent range " << min_exp << ".." << max_exp << ", max gainrng " << gain_range << "\n"
        << "             D15 preprocessing: validated for analyzed blocks\n";
    return out.str();
}

TEST(Ac3SpectralAnalysis, ReportThenPreflightOrEncode) {
    tq::testing::TempDir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.ac3");
    const auto samples = fixture_samples();
    tq::testing::write_file_bytes(in, tq::testing::make_wav(tq::testing::WavShape{}, samples));
    const std::string head =
        "Input:      48000 Hz, 2 ch (2.0, WAVE)\n"
        "Mode:       2.0 PCM -> 2.0 AC-3\n"
        "AC-3:       448 kbps CBR, dialnorm -31 dB\n"
        "Processing: 48000 Hz, 2 ch (stereo)\n"
        "AC-3:       448 kbps CBR, dialnorm -31 dB\n";
    const std::string report = expected_report(samples);
    ASSERT_NE(report.find("max gainrng 1\n"), std::string::npos) << report;

    const auto pre = test::run_tq_ac3({in, out, "--preflight", "--spectral-analysis", "--quiet"});
    EXPECT_EQ(pre.exit_code, 0) << pre.err;
    EXPECT_EQ(pre.out, "");
    const auto shown = test::run_tq_ac3({in, out, "--spectral-analysis", "--preflight"});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    const auto body = shown.out.find("Input:");
    ASSERT_NE(body, std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.substr(body), head + report + "Spectral preflight complete; no AC-3 written.\n");
    EXPECT_EQ(shown.err, "");
    EXPECT_FALSE(tq::testing::file_exists(out));

    // Alone, the report comes first and the whole-file encode follows: two
    // frames of 1792 bytes, and no preflight line.
    const auto encoded = test::run_tq_ac3({in, out, "--spectral-analysis"});
    EXPECT_EQ(encoded.exit_code, 0) << encoded.err;
    const auto at = encoded.out.find(head + report);
    EXPECT_NE(at, std::string::npos) << encoded.out;
    EXPECT_EQ(encoded.out.find("no AC-3 written"), std::string::npos);
    EXPECT_EQ(tq::testing::file_size(out), 2u * 1792u);
}

}  // namespace
}  // namespace tq::ac3

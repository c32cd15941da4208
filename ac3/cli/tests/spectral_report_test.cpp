#include "ac3/cli/spectral_report.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tq::ac3 {
namespace {

// Kernels that record what they see: the gain range is the block's first
// window sample ×10, the "MDCT" copies the window's second half, the
// exponents are a ramp shifted by the window's last sample.
struct Recorder {
    std::vector<std::array<double, 512>> windows;
    std::vector<std::uint32_t> counts;
};

std::string report(const PcmAudio& audio, Recorder& rec) {
    std::ostringstream out;
    write_spectral_report(
        out, audio,
        [&](std::span<const double, 512> w) {
            rec.windows.emplace_back();
            std::copy(w.begin(), w.end(), rec.windows.back().begin());
            return static_cast<std::uint8_t>(w[256] * 10);
        },
        [](std::span<const double, 512> w) {
            std::array<double, 256> c{};
            std::copy(w.begin() + 256, w.end(), c.begin());
            return c;
        },
        [](const std::array<double, 256>& c) {
            std::array<std::uint8_t, 256> e{};
            for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<std::uint8_t>(3 + (i % 7) + (c[255] != 0));
            return e;
        },
        [&](const std::array<std::uint8_t, 256>&, std::uint32_t count) { rec.counts.push_back(count); });
    return out.str();
}

TEST(Ac3SpectralReport, WindowsBlocksAndSummary) {
    PcmAudio audio;
    audio.sample_rate = 48000;
    audio.channels = 2;
    audio.samples.assign(2 * 600, 0.0f);  // 600 frames: three blocks
    for (std::size_t f = 0; f < 600; ++f) audio.samples[2 * f] = static_cast<float>(f) / 1000.0f;
    audio.samples[2 * 300 + 1] = -0.75f;
    Recorder rec;
    const std::string text = report(audio, rec);
    ASSERT_EQ(rec.windows.size(), 6u);  // blocks 0..2, channels 0..1
    // Block 0 sees 256 zeros before the signal; block 2 runs past the end into zeros.
    EXPECT_EQ(rec.windows[0][255], 0.0);
    EXPECT_EQ(rec.windows[0][256], 0.0);
    EXPECT_EQ(rec.windows[0][257], static_cast<double>(0.001f));
    EXPECT_EQ(rec.windows[4][0], static_cast<double>(256 / 1000.0f));  // block 2 starts at frame 256
    EXPECT_EQ(rec.windows[4][343], static_cast<double>(599 / 1000.0f));
    EXPECT_EQ(rec.windows[4][344], 0.0);
    EXPECT_EQ(rec.windows[3][300], -0.75);  // block 1 of channel 1 covers frames 0..511
    EXPECT_EQ(rec.counts, std::vector<std::uint32_t>(6, 253));
    EXPECT_EQ(text,
              "Spectral:   6 channel-block(s), long MDCT\n"
              "             peak coefficient 7.500000e-01\n"
              "             raw exponent range 3..10, max gainrng 5\n"
              "             D15 preprocessing: validated for analyzed blocks\n");
}

TEST(Ac3SpectralReport, EmptyAudioAndFailures) {
    PcmAudio empty;
    empty.sample_rate = 48000;
    empty.channels = 1;
    Recorder rec;
    EXPECT_EQ(report(empty, rec),
              "Spectral:   0 channel-block(s), long MDCT\n"
              "             peak coefficient 0.000000e+00\n"
              "             raw exponent range 24..0, max gainrng 0\n"
              "             D15 preprocessing: validated for analyzed blocks\n");
    // At most six blocks, and a failing exponent preparation stops the report.
    PcmAudio longer = empty;
    longer.samples.assign(10000, 0.0f);
    std::ostringstream out;
    int calls = 0;
    auto identity = [](std::span<const double, 512>) { return std::array<double, 256>{}; };
    auto exps = [](const std::array<double, 256>&) { return std::array<std::uint8_t, 256>{}; };
    write_spectral_report(out, longer, [](std::span<const double, 512>) { return 0; }, identity, exps,
                          [&](const auto&, std::uint32_t) { ++calls; });
    EXPECT_EQ(calls, 6);
    EXPECT_THROW(write_spectral_report(
                     out, longer, [](std::span<const double, 512>) { return 0; }, identity, exps,
                     [](const auto&, std::uint32_t) -> int { throw std::runtime_error("bad exponents"); }),
                 std::runtime_error);
}

}  // namespace
}  // namespace tq::ac3

#include "ac3/testing/ac3_synthesis.h"

#include <cmath>
#include <stdexcept>

#include "ac3/analysis/mdct.h"

namespace tq::ac3::test {
namespace {

constexpr double kPi = 3.141592653589793;

// cos((2 pi / 4N) (2n + 1) (2k + 1) + (pi / 4) (2k + 1) (1 + alpha)) for
// n < N, k < N / 2, row by n.
std::vector<double> kernel(unsigned n_len, double alpha) {
    std::vector<double> table(std::size_t{n_len} * (n_len / 2));
    for (unsigned n = 0; n < n_len; ++n) {
        for (unsigned k = 0; k < n_len / 2; ++k) {
            // The product (2n + 1)(2k + 1) reduced modulo 8N keeps the
            // argument small, so the table is accurate to rounding.
            const unsigned long long p = (2ull * n + 1) * (2ull * k + 1) % (8ull * n_len);
            const double arg = 2.0 * kPi * static_cast<double>(p) / (4.0 * n_len) + kPi / 4.0 * (2.0 * k + 1.0) * (1.0 + alpha);
            table[std::size_t{n} * (n_len / 2) + k] = std::cos(arg);
        }
    }
    return table;
}

struct Kernels {
    std::vector<double> long_kernel = kernel(512, 0.0);
    std::vector<double> first = kernel(256, -1.0);
    std::vector<double> second = kernel(256, 1.0);
};

const Kernels& kernels() {
    static const Kernels k;
    return k;
}

// -2 x the sum over k of X[k] kernel[n][k], for n < N: the inverse of the
// encoder's -2/N forward scaling, so that windowed overlap-add returns the
// input.
void inverse(const std::vector<double>& table, unsigned n_len, const double* x, unsigned stride, double* out) {
    const unsigned half = n_len / 2;
    for (unsigned n = 0; n < n_len; ++n) {
        const double* row = table.data() + std::size_t{n} * half;
        double sum = 0.0;
        for (unsigned k = 0; k < half; ++k) sum += x[std::size_t{k} * stride] * row[k];
        out[n] = -2.0 * sum;
    }
}

}  // namespace

std::array<double, 256> Ac3Synthesis::block(std::span<const double> coefficients, bool short_pair) {
    if (coefficients.size() != 256) throw std::runtime_error("synthesis needs 256 coefficients");
    const auto& w = ac3_window();
    const Kernels& k = kernels();
    std::array<double, 512> y{};
    if (short_pair) {
        inverse(k.first, 256, coefficients.data(), 2, y.data());
        inverse(k.second, 256, coefficients.data() + 1, 2, y.data() + 256);
    } else {
        inverse(k.long_kernel, 512, coefficients.data(), 1, y.data());
    }
    std::array<double, 256> out{};
    for (unsigned n = 0; n < 256; ++n) {
        out[n] = y[n] * w[n] + delay_[n];
        delay_[n] = y[256 + n] * w[256 + n];
    }
    return out;
}

std::vector<std::vector<double>> ac3_reference_decode(const std::vector<Ac3FrameRead>& frames) {
    if (frames.empty()) return {};
    const std::size_t channels = frames[0].nfchans + frames[0].lfeon;
    std::vector<std::vector<double>> pcm(channels);
    std::vector<Ac3Synthesis> synthesis(channels);
    for (const Ac3FrameRead& frame : frames) {
        if (frame.nfchans + frame.lfeon != channels) throw std::runtime_error("channel count changes mid-stream");
        for (std::size_t b = 0; b < 6; ++b) {
            const std::vector<std::vector<double>> x = ac3_block_coefficients(frame, b);
            for (std::size_t ch = 0; ch < channels; ++ch) {
                const bool short_pair = ch < frame.nfchans && frame.blocks[b].channels[ch].blksw;
                const std::array<double, 256> out = synthesis[ch].block(x[ch], short_pair);
                pcm[ch].insert(pcm[ch].end(), out.begin(), out.end());
            }
        }
    }
    return pcm;
}

}  // namespace tq::ac3::test

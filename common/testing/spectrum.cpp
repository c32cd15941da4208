/*
 * Computes power spectra for the quality judge. fft_in_place is an iterative radix-2 transform,
 * reordering by bit reversal and then merging butterflies stage by stage. welch_power slides Hann
 * windows at half overlap, transforms each one with fft_in_place and sums the bin powers.
 */
#include "testing/spectrum.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "numeric/det_math.h"

namespace tq::testing {

void fft_in_place(std::vector<std::complex<double>>& data) {
    const std::size_t n = data.size();
    if (n == 0 || (n & (n - 1)) != 0) throw std::invalid_argument("FFT size must be a power of two");
    // Walks j as the bit-reversed counter of i. For n = 8 it swaps 1 with 4 and 3 with 6; i < j
    // stops each pair from being swapped twice.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * tq::dm::kPi / static_cast<double>(len);
        // Twiddles are rebuilt per stage from det_math so results repeat across processors.
        std::vector<std::complex<double>> twiddle(len / 2);
        for (std::size_t k = 0; k < len / 2; ++k)
            twiddle[k] = {tq::dm::cos(angle * static_cast<double>(k)), tq::dm::sin(angle * static_cast<double>(k))};
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = data[i + k];
                const std::complex<double> v = data[i + k + len / 2] * twiddle[k];
                data[i + k] = u + v;
                data[i + k + len / 2] = u - v;
            }
        }
    }
}

std::vector<double> welch_power(const std::vector<double>& signal, std::size_t begin, std::size_t end,
                                std::size_t segment) {
    end = std::min(end, signal.size());
    // A real input gives a conjugate-symmetric spectrum, so only bins 0..segment/2 are kept.
    std::vector<double> power(segment / 2 + 1, 0.0);
    if (begin >= end) return power;
    std::vector<double> window(segment);
    for (std::size_t k = 0; k < segment; ++k)
        window[k] = 0.5 - 0.5 * tq::dm::cos(2.0 * tq::dm::kPi * static_cast<double>(k) / static_cast<double>(segment));
    std::vector<std::complex<double>> buffer(segment);
    const std::size_t hop = segment / 2;
    // Windows start at begin and step by hop until one reaches end; that window's tail is
    // zero-padded. For begin 0, end 1000, segment 256, the starts are 0, 128, ..., 768, which
    // makes 7 windows.
    for (std::size_t start = begin;; start += hop) {
        for (std::size_t k = 0; k < segment; ++k) {
            const std::size_t i = start + k;
            buffer[k] = i < end ? signal[i] * window[k] : 0.0;
        }
        fft_in_place(buffer);
        for (std::size_t k = 0; k < power.size(); ++k) power[k] += std::norm(buffer[k]);
        if (start + segment >= end) break;
    }
    return power;
}

}  // namespace tq::testing

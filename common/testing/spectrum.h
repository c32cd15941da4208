// Power spectra for the quality judges: a radix-2 FFT and Welch's averaged
// periodogram (Hann windows, half overlap).
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace tq::testing {

// In-place forward FFT; the size must be a power of two.
void fft_in_place(std::vector<std::complex<double>>& data);

// Welch power spectrum of signal[begin, end): `segment` samples a window
// (a power of two), hop segment / 2, Hann window. Returns segment / 2 + 1
// bins, bin k at k * rate / segment Hz; each value is the power summed over
// the windows (so two spectra made with the same arguments compare as
// energies). A span shorter than one segment is zero-padded.
std::vector<double> welch_power(const std::vector<double>& signal, std::size_t begin, std::size_t end,
                                std::size_t segment);

}  // namespace tq::testing

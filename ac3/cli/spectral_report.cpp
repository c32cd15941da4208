/*
 * Binds write_spectral_report to the encoder's gain-range, long-MDCT and exponent kernels; the D15
 * step copies the fixed exponent array into a vector and prepares only its first `count`
 * exponents.
 */
#include "ac3/cli/spectral_report.h"

#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/analysis/exponent_set.h"
#include "ac3/analysis/mdct.h"

namespace tq::ac3 {

void print_spectral_report(std::ostream& out, const PcmAudio& audio) {
    write_spectral_report(out, audio, gain_range_code, mdct_long, extract_exponents,
                          [](const Exponents256& exponents, std::uint32_t count) {
                              return prepare_exponent_set(
                                  std::vector<std::uint8_t>(exponents.begin(), exponents.end()), k_exp_d15, count);
                          });
}

}  // namespace tq::ac3

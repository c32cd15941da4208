/*
 * Writes the fixed usage text of tq-ac3 to the given stream: the encode form with each option and
 * its default value, and the separate --verify form.
 */
#include "ac3/cli/usage.h"

#include <ostream>

namespace tq::ac3 {

void print_ac3_usage(std::ostream& out) {
    out << "Usage: tq-ac3 input.wav|input.flac output.ac3 [--bitrate 448] [--dialnorm -31]\n"
        << "       [--surround-mix-gain -3.0103] [--no-peak-guard] [--preflight] [--spectral-analysis]\n"
        << "       [--generate-lfe | --bass-management [--crossover 80] | --thx]\n"
        << "       [--lfe-gain 0] [--force-generate-lfe] [--matrix-decode] [--rear-delay 20] [--no-coupling] "
           "[--no-coupling-coordinate-reuse] [--no-block-switching] [--legacy-transient-detector] "
           "[--no-exponent-adaptation] [--no-streaming] [--quiet]\n"
        << "       tq-ac3 --verify file.ac3\n";
}

}  // namespace tq::ac3

/*
 * Every spectral report request throws std::runtime_error before anything is written to the
 * stream.
 */
#include "ac3/pending/pending_stages.h"

#include <stdexcept>

namespace tq::ac3 {

void print_spectral_report(std::ostream&, const PcmAudio&) {
    throw std::runtime_error("spectral analysis is not built yet");
}

}  // namespace tq::ac3

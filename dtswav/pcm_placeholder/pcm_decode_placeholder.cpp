// Stands in for the PCM decoder until it is built.
#include <stdexcept>

#include "dtswav/driver/pcm_decode_entry.h"

namespace tq::dtswav {

void decode_dts_to_pcm24(const DtsInput&, const std::filesystem::path&, bool to_flac, bool, bool, const TagSet&) {
    throw std::runtime_error(to_flac ? "FLAC output is not built yet" : "WAV output is not built yet");
}

}  // namespace tq::dtswav

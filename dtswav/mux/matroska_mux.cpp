#include "dtswav/mux/matroska_mux.h"

#include <stdexcept>

namespace tq::dtswav {

void mux_dts_to_matroska(const std::filesystem::path&, const DtsInput&, bool, bool, const TagSet&) {
    throw std::runtime_error("Matroska output is not built yet");
}

}  // namespace tq::dtswav

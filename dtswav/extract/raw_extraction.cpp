#include "dtswav/extract/raw_extraction.h"

#include <stdexcept>

namespace tq::dtswav {

void write_raw_dts(const std::filesystem::path&, const DtsInput&, bool, bool) {
    throw std::runtime_error("DTS output is not built yet");
}

}  // namespace tq::dtswav

#include "dtswav/output/staged_output.h"

#include <stdexcept>
#include <string>

namespace tq::dtswav {

namespace fs = std::filesystem;

void check_output_replaceable(const fs::path& output, bool overwrite) {
    if (fs::exists(output) && !overwrite) throw std::runtime_error("output file already exists (use --overwrite)");
}

StagedOutput::StagedOutput(const fs::path& output)
    : platform::StagedOutput(output, platform::hidden_temporary_name("tq-dts-wav")) {}

void StagedOutput::commit() {
    std::string error;
    if (!platform::StagedOutput::commit(&error)) throw std::runtime_error("unable to replace output file: " + error);
}

}  // namespace tq::dtswav

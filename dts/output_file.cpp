#include "dts/output_file.h"

#include <stdexcept>

#include "platform/file_identity.h"

namespace tq::dts {

void check_distinct_files(const std::string& input_path, const std::string& output_path) {
    if (tq::platform::same_existing_file(input_path, output_path))
        throw std::runtime_error("input and output must be different files");
}

void create_output_file(platform::StagedFileStream& out, const std::string& path) {
    if (!out.open()) throw std::runtime_error("cannot create output DTS: " + path + ": " + out.reason());
}

void finish_output_file(platform::StagedFileStream& out) {
    if (!out.finish()) throw std::runtime_error("failed writing DTS output: " + out.reason());
}

}  // namespace tq::dts

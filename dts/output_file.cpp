#include "dts/output_file.h"

#include <stdexcept>

#include "platform/file_identity.h"

namespace tq::dts {

void check_distinct_files(const std::string& input_path, const std::string& output_path) {
    if (tq::platform::same_existing_file(input_path, output_path))
        throw std::runtime_error("input and output must be different files");
}

std::ofstream create_output_file(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!out.is_open()) throw std::runtime_error("cannot create output DTS: " + path);
    return out;
}

void finish_output_file(std::ofstream& out) {
    if (!out.is_open()) return;
    out.flush();
    const bool flushed = out.good();
    out.close();  // sets failbit when the underlying close fails
    if (!flushed || out.fail()) throw std::runtime_error("failed writing DTS output");
}

}  // namespace tq::dts

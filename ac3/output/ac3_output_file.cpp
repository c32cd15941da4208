/*
 * Wraps the staged stream's open and finish, turning a false result into a runtime_error that
 * carries the path or the stream's reason.
 */
#include "ac3/output/ac3_output_file.h"

#include <stdexcept>

namespace tq::ac3 {

void create_ac3_output(platform::StagedFileStream& out, const std::string& path) {
    if (!out.open()) throw std::runtime_error("Cannot create output: " + path + ": " + out.reason());
}

void finish_ac3_output(platform::StagedFileStream& out) {
    if (!out.finish()) throw std::runtime_error("Failed while writing AC-3 output: " + out.reason());
}

}  // namespace tq::ac3

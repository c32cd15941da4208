/*
 * Turns the platform output policy's and the staged stream's failures into the encoder's error
 * texts. A refusal or failure always becomes a std::runtime_error.
 */
#include "dts/output_file.h"

#include <stdexcept>

#include "platform/output_policy.h"

namespace tq::dts {

void check_distinct_files(const std::string& input_path, const std::string& output_path) {
    const platform::OutputRules rules = {
        "input and output must be different files", "cannot create output DTS: " + output_path + ": ", "", ""};
    // An empty refusal text means the two paths may be used; any other text is thrown as it
    // stands.
    if (const std::string refused = platform::output_refusal_text(input_path, output_path, rules); !refused.empty())
        throw std::runtime_error(refused);
}

void create_output_file(platform::StagedFileStream& out, const std::string& path) {
    // The stream's own reason text is appended after the path.
    if (!out.open()) throw std::runtime_error("cannot create output DTS: " + path + ": " + out.reason());
}

void finish_output_file(platform::StagedFileStream& out) {
    if (!out.finish()) throw std::runtime_error("failed writing DTS output: " + out.reason());
}

}  // namespace tq::dts

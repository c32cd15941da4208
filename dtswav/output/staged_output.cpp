/*
 * Wraps the platform staged output with this program's messages: the early existence check, the
 * keep-or-replace choice from overwrite, and the base's boolean open and commit results turned
 * into std::runtime_error.
 */
#include "dtswav/output/staged_output.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include "dtswav/output/write_failure.h"

namespace tq::dtswav {

namespace fs = std::filesystem;

namespace {
// Shared by the early check and the commit, so both refusals read alike.
const char kOutputExists[] = "output file already exists (use --overwrite)";
}  // namespace

void check_output_replaceable(const fs::path& output, bool overwrite) {
    if (fs::exists(output) && !overwrite) throw std::runtime_error(kOutputExists);
}

StagedOutput::StagedOutput(const fs::path& output, bool overwrite)
    : platform::StagedOutput(output, platform::hidden_temporary_name("tq-dts-wav"),
                             overwrite ? platform::ExistingOutput::replace : platform::ExistingOutput::keep) {
    // The static --eac flag is read here, so it must be set before the object is built.
    if (remove_failed_in_place_) remove_failed_in_place_output();
}

void StagedOutput::open_or_throw(const std::string& what) {
    if (!open()) throw std::runtime_error(what + ": " + reason());
}

void StagedOutput::commit() {
    std::string error;
    // On failure, found_existing_output separates a file made at the path meanwhile from any other
    // error.
    if (platform::StagedOutput::commit(&error)) return;
    if (found_existing_output()) throw std::runtime_error(kOutputExists);
    throw std::runtime_error("unable to replace output file: " + error);
}

}  // namespace tq::dtswav

// tq-dts-wav's outputs go through the suite's staged output
// (platform/staged_output.h): a temporary file ".<name>.tq-dts-wav-<pid>.tmp"
// beside the destination, moved over it once complete; a device, a FIFO or a
// link to one is written in place.
#pragma once

#include <filesystem>

#include "platform/staged_output.h"

namespace tq::dtswav {

// Throws "output file already exists (use --overwrite)" when something exists
// at the path and overwrite is off. An error while testing, other than the
// file being absent, is thrown as std::filesystem::filesystem_error.
void check_output_replaceable(const std::filesystem::path& output, bool overwrite);

class StagedOutput : public platform::StagedOutput {
public:
    explicit StagedOutput(const std::filesystem::path& output);

    // Moves the finished temporary file over the destination; throws
    // std::runtime_error "unable to replace output file: <reason>".
    void commit();
};

}  // namespace tq::dtswav

// tq-dts-wav's outputs go through the suite's staged output
// (platform/staged_output.h): a temporary file ".<name>.tq-dts-wav-<pid>.tmp"
// beside the destination, moved over it once complete; a device, a FIFO or a
// link to one is written in place.
#pragma once

#include <filesystem>
#include <string>

#include "platform/staged_output.h"

namespace tq::dtswav {

// Throws "output file already exists (use --overwrite)" when something exists
// at the path and overwrite is off. An error while testing, other than the
// file being absent, is thrown as std::filesystem::filesystem_error.
void check_output_replaceable(const std::filesystem::path& output, bool overwrite);

class StagedOutput : public platform::StagedOutput {
public:
    // Without `overwrite` the commit never replaces a file, also one made at
    // the path while the run was writing.
    StagedOutput(const std::filesystem::path& output, bool overwrite);

    // --eac: a failed run removes the output it wrote in place (a staged
    // output's temporary file is always removed). Nothing else is removed.
    static void remove_failed_outputs_written_in_place() { remove_failed_in_place_ = true; }

    // Opens the file the writers write through (descriptor()); throws
    // std::runtime_error `what` + ": " + the system's reason.
    void open_or_throw(const std::string& what);

    // Moves the finished temporary file over the destination; throws
    // std::runtime_error "unable to replace output file: <reason>", or
    // "output file already exists (use --overwrite)" for a file made at the
    // path meanwhile without overwrite.
    void commit();

private:
    static inline bool remove_failed_in_place_ = false;
};

}  // namespace tq::dtswav

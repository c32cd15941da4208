// Outputs are written to a temporary file beside their destination and moved
// over it only once complete, so a failed run never truncates or removes a
// file that stood there before, and an input that is also the output stays
// whole until its replacement is finished.
#pragma once

#include <filesystem>

namespace tq::dtswav {

// Throws "output file already exists (use --overwrite)" when something exists
// at the path and overwrite is off. An error while testing, other than the
// file being absent, is thrown as std::filesystem::filesystem_error.
void check_output_replaceable(const std::filesystem::path& output, bool overwrite);

class StagedOutput {
public:
    // Picks the temporary path beside the destination (beside a symbolic
    // link's target, so the linked file is the one replaced). Creates nothing.
    explicit StagedOutput(const std::filesystem::path& output);
    // Removes the temporary file unless it was committed.
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Where the output is written.
    const std::filesystem::path& path() const { return temp_; }
    // Moves the finished temporary file over the destination, keeping the
    // permissions of a file it replaces. Throws std::runtime_error
    // "unable to replace output file: <reason>".
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool committed_ = false;
};

}  // namespace tq::dtswav

// Outputs are written to a temporary file beside their destination and moved
// over it only once complete, so a failed run never truncates or removes a
// file that stood there before, and an input that is also the output stays
// whole until its replacement is finished.
//
// Only a regular file (or nothing) is replaced that way. A destination that
// is something else (a device, a pipe, or a symbolic link to one) is written
// in place: renaming a file over it would put a plain file where the device
// was. A failed write there fails the run like any other.
#pragma once

#include <filesystem>

namespace tq::dtswav {

// Throws "output file already exists (use --overwrite)" when something exists
// at the path and overwrite is off. An error while testing, other than the
// file being absent, is thrown as std::filesystem::filesystem_error.
void check_output_replaceable(const std::filesystem::path& output, bool overwrite);

// Removes the temporary file of a run that SIGINT, SIGTERM or SIGHUP ends,
// then exits with 128 + the signal's number (130, 143, 129). A signal that
// was ignored when the program started stays ignored.
void install_signal_cleanup();

class StagedOutput {
public:
    // Decides how the destination is written; creates nothing. A symbolic
    // link to a regular file (or to nothing yet) is followed: the linked file
    // is the one replaced, and the link stays.
    explicit StagedOutput(const std::filesystem::path& output);
    // Removes the temporary file unless it was committed.
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Creates the file the writers write into: for a regular destination a
    // new, empty temporary file ".<name>.tq-dts-wav-<pid>.tmp" beside it
    // (another number is added when that name is taken; a link planted there
    // is never followed); for any other destination nothing is created.
    // Returns false with errno set when the temporary file cannot be made.
    bool open();

    // Where the writers write once open() has succeeded: the temporary file
    // (through its open descriptor, so a name swapped meanwhile cannot
    // redirect the writes), or the destination itself when written in place.
    const std::filesystem::path& path() const { return write_path_; }

    // Moves the finished temporary file over the destination, keeping the
    // permissions of a file it replaces; nothing to do in place. Throws
    // std::runtime_error "unable to replace output file: <reason>".
    void commit();

private:
    std::filesystem::path target_;      // the destination (a link's target when it is a link)
    std::filesystem::path temp_;        // the temporary file's name; empty until created
    std::filesystem::path write_path_;  // what path() gives
    bool in_place_ = false;
    int fd_ = -1;                       // the temporary file, kept open until the end
    bool committed_ = false;
};

}  // namespace tq::dtswav

// Outputs are written to a temporary file beside their destination and moved
// over it only once complete, so a failed or interrupted run never truncates
// or removes a file that stood there before, and leaves nothing beside it.
//
// Only a regular file (or nothing) is replaced that way. A destination that
// is something else (a FIFO, a device, standard output or another open
// descriptor named as /dev/fd/N, or a symbolic link to one) is written in
// place: renaming a file over it would put a plain file where the node was.
// A symbolic link to a regular file (or to nothing yet) is followed: the temporary file is made beside the linked file, which is
// the one replaced, and the link stays a link.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace tq::platform {

// Removes the temporary file of a run that SIGINT, SIGTERM or SIGHUP ends,
// then exits with 128 + the signal's number (130, 143, 129). A signal that
// is ignored when this is called (as under nohup) stays ignored.
void install_staged_output_cleanup();

// What the installed handler does, for a program whose own handler decides
// when to end the run: removes every live temporary file and exits with
// 128 + signal_number. Async-signal-safe.
[[noreturn]] void remove_staged_outputs_and_exit(int signal_number);

// The name of the temporary file for the destination `target` at try
// `attempt` (0, 1, ...); empty when no further name is to be tried.
using TemporaryName = std::function<std::string(const std::string& target, unsigned attempt)>;

// ".<file name>.<tag>-<pid>.tmp", then ".<file name>.<tag>-<pid>-<n>.tmp"
// for n up to 999, in the destination's folder.
TemporaryName hidden_temporary_name(const std::string& tag);

class StagedOutput {
public:
    // Decides how the destination is written; creates nothing. A temporary
    // file that another StagedOutput of this process holds open is itself
    // written in place (a writer handed such a file does not stage again).
    StagedOutput(const std::filesystem::path& output, TemporaryName name);
    // Removes the temporary file unless it was committed.
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Creates the file the writers write into: for a regular destination a
    // new, empty temporary file under the first name that is free (created
    // exclusively: a name that is taken, by a file or by a link planted
    // there, is never opened, the next one is tried); for any other
    // destination nothing is created. Returns false with errno set when no
    // temporary file can be made.
    bool open();

    // Where the writers write once open() has succeeded: the temporary file
    // (through its open descriptor, so a name swapped meanwhile cannot
    // redirect the writes), or the destination itself when written in place.
    const std::filesystem::path& path() const { return write_path_; }
    // The temporary file's own name; empty when there is none.
    const std::filesystem::path& temporary_name() const { return temp_; }
    bool in_place() const { return in_place_; }

    // Moves the finished temporary file over the destination (rename, with
    // the file and its folder synced), keeping the permissions of a file it
    // replaces; nothing to do in place. False with the reason in *error.
    bool commit(std::string* error);
    // Removes the temporary file now (as the destructor would).
    void abandon();

private:
    std::filesystem::path target_;      // the destination (a link's target when it is a link)
    TemporaryName name_;
    std::filesystem::path temp_;        // the temporary file's name; empty until created
    std::filesystem::path write_path_;  // what path() gives
    bool in_place_ = false;
    int fd_ = -1;                       // the temporary file, kept open until the end
    int slot_ = -1;                     // its entry in the signal handler's list
    bool committed_ = false;
};

}  // namespace tq::platform

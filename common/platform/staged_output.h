// Outputs are written to a temporary file beside their destination and moved
// over it only once complete, so a failed or interrupted run never truncates
// or removes a file that stood there before, and leaves nothing beside it.
//
// Only a regular file (or nothing) is replaced that way. A destination that
// is something else (a FIFO, a device, standard output or another open
// descriptor named as /dev/fd/N, or a symbolic link to one) is written in
// place: renaming a file over it would put a plain file where the node was.
// A symbolic link to a regular file (or to nothing yet) is followed: the
// temporary file is made beside the linked file, which is the one replaced
// (or created), and the link stays a link.
//
// A file the user may not write is refused, as a plain write would refuse
// it. Where no temporary file can be made beside the destination (a file
// the user may write in a folder the user may not), the destination is
// written in place, as a plain write would: such a run cannot keep the old
// file when it fails, and says so ("The old output <path> was overwritten in
// place; what is left there is incomplete.") when it fails or a cleanup
// signal stops it. While it writes it holds an exclusive lock on the file:
// a second run that would write the same file in place is refused ("another
// run is writing this output") before it truncates anything.
//
// A temporary file holds a lock while its run lives. A run killed outright
// (SIGKILL, a power cut) leaves its temporary file behind; the next run
// that writes the same output removes such leftovers: hidden temporary names
// of that output whose process is gone and whose lock is free.
//
// A chain of symbolic links that never ends (a link to itself) is refused
// with ELOOP, as a shell's ">" refuses it, and a file name over 255 bytes
// with ENAMETOOLONG. Where the move over the destination would fail although
// writing it would not (a bind-mounted file, another user's file in a
// folder with the sticky bit), or where the temporary file's path would pass
// the 4,095-byte limit, the destination is written in place from the start.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace tq::platform {

// Removes the temporary file of a run that SIGINT, SIGTERM or SIGHUP ends,
// then exits with 128 + the signal's number (130, 143, 129): the old output
// stands (for an output written in place over an old file: the old output
// is gone and the message above says so). Once an output has been moved into place, and no other is being
// written, such a signal ends the run with 0: the new output stands. A
// signal that is ignored when this is called (as under nohup) stays ignored.
void install_staged_output_cleanup();

// What the installed handler does, for a program whose own handler decides
// when to end the run: removes every live temporary file and exits with
// 128 + signal_number, or with 0 as said above. Async-signal-safe.
[[noreturn]] void remove_staged_outputs_and_exit(int signal_number);

// The name of the temporary file for the destination `target` at try
// `attempt` (0, 1, ...); empty when no further name is to be tried.
using TemporaryName = std::function<std::string(const std::string& target, unsigned attempt)>;

// ".<file name>.<tag>-<pid>.tmp", then ".<file name>.<tag>-<pid>-<n>.tmp"
// for n up to 999, in the destination's folder. The file name is shortened
// (at a character's start) where the whole would pass the 255-byte limit of
// a name.
TemporaryName hidden_temporary_name(const std::string& tag);

// What the commit does with a file that stands at the destination.
enum class ExistingOutput { replace, keep };

// Whether open() may fall back on writing the destination itself. An output
// that replaces the input it is made from must not: truncating it would
// destroy the audio before it is read.
enum class InPlaceWrite { allowed, refused };

// Why `output` can be neither staged nor written (checked before the input
// is read): ELOOP for a chain of links that never ends, ENAMETOOLONG for a
// file name over 255 bytes; 0 when neither.
int output_refusal(const std::filesystem::path& output);

class StagedOutput {
public:
    // Decides how the destination is written; creates nothing. With ExistingOutput::keep the commit refuses to replace a file, also
    // one made at the destination while the run was writing.
    StagedOutput(const std::filesystem::path& output, TemporaryName name,
                 ExistingOutput existing = ExistingOutput::replace);
    // Removes the temporary file unless it was committed.
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Opens the file the writers write into: for a regular destination a
    // new, empty temporary file under the first name that is free (created
    // exclusively: a name that is taken, by a file or by a link planted
    // there, is never opened, the next one is tried); for any other
    // destination, and where no temporary file can be made, the destination
    // itself, truncated. Returns false with errno set when neither can be
    // opened, when an existing destination may not be written (EACCES), or
    // when the destination would be written in place and `in_place` refuses
    // that (nothing is opened or truncated then; the reason is why no
    // temporary file could be made, or EPERM "it would be written in
    // place"), or while another run writes the destination in place (EBUSY).
    bool open(InPlaceWrite in_place = InPlaceWrite::allowed);

    // The open descriptor the writers write through once open() has
    // succeeded (they take their own duplicate of it): whatever happens to
    // the names meanwhile, the writes go into the file opened here.
    int descriptor() const { return fd_; }
    // The temporary file's own name; empty when there is none.
    const std::filesystem::path& temporary_name() const { return temp_; }
    bool in_place() const { return in_place_; }
    // Whether the opened file can be sought (a writer that goes back over
    // its head needs it): false for a pipe, a socket or a terminal, whatever
    // stood at the path when it was checked before.
    bool seeks() const;

    // Moves the finished temporary file over the destination (rename, with
    // the file synced before and its folder after), keeping the mode and,
    // where the system allows, the owner and group of a file it replaces;
    // nothing to do in place. False with the system's reason in *error when
    // the output is not in place; a failed folder sync once the move has
    // succeeded is only a warning on standard error.
    bool commit(std::string* error);
    // True after a commit refused because a file stood at the destination
    // (ExistingOutput::keep).
    bool found_existing_output() const { return found_existing_; }
    // Removes the temporary file now (as the destructor would).
    void abandon();
    // Where the destination is written in place over an old file, abandon()
    // removes what was written (when the name still holds the file this run
    // wrote) instead of leaving an incomplete file.
    void remove_failed_in_place_output() { remove_failed_in_place_ = true; }

    // Why open() failed: the system's text ("Permission denied"), or
    // "another run is writing this output" for a file written in place
    // that another run holds.
    const std::string& reason() const { return reason_; }

private:
    // `create_error`: why no temporary file could be made (0 for a
    // destination that is always written in place).
    bool open_in_place(bool over_old_file, int create_error);
    bool fail(int error_number, const char* reason = nullptr);
    static int take_slot(const std::string& name, bool in_place);

    std::filesystem::path target_;      // the destination (a link's target when it is a link)
    TemporaryName name_;
    ExistingOutput existing_;
    std::filesystem::path temp_;        // the temporary file's name; empty until created
    bool in_place_ = false;
    bool found_existing_ = false;
    bool in_place_refused_ = false;     // open()'s InPlaceWrite::refused
    bool remove_failed_in_place_ = false;
    int refusal_ = 0;                   // why the destination is refused before anything is opened
    std::string reason_;
    int fd_ = -1;                       // the file written, kept open until the end
    int slot_ = -1;                     // its entry in the signal handler's list
    bool committed_ = false;
};

}  // namespace tq::platform

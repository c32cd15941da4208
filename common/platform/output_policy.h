// The rules every program applies to its output once, before it reads the
// input, each program with its own texts: an output that is the input is
// refused (writing it would destroy the audio before it is read); an output
// path no write can take is refused with the system's reason (a link that
// leads back to itself, a name over 255 bytes); a pipe or a terminal is
// refused for a format whose head is written over once the audio is done.
// How the output is then written (staged or in place) is decided by
// platform/staged_output.h, which also checks the opened descriptor.
#pragma once

#include <string>

namespace tq::platform {

struct OutputRules {
    // The program's text for an output that is its input (same device and
    // inode; a hard link or a link to the input included).
    std::string same_file;
    // Put before the system's reason of an output path no write can take.
    std::string cannot_create;
    // Put after that reason ("." where the program ends its texts so).
    std::string reason_end;
    // The program's text for a pipe or terminal at the output; empty where
    // the format streams through one.
    std::string not_seekable;
};

// Empty when the run may go on; else the program's text for the first rule
// the output breaks, in the order above.
std::string output_refusal_text(const std::string& input, const std::string& output, const OutputRules& rules);

}  // namespace tq::platform

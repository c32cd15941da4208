// The .dts output file: written through a temporary file beside it (a FIFO
// or a device in place), created once the input is open and probed, and
// moved over the output only when the encoding path has finished.
#pragma once

#include <string>

#include "platform/staged_file_stream.h"

namespace tq::dts {

// Refuses a run whose output names the existing input file (same device and
// inode), before anything is created or truncated: "input and output must be
// different files".
void check_distinct_files(const std::string& input_path, const std::string& output_path);

// Creates the file the encoder writes; throws "cannot create output DTS: "
// + path + ": " + the system's reason.
void create_output_file(platform::StagedFileStream& out, const std::string& path);

// Flushes, closes and moves the output into place; a stream already failed,
// a failed flush, close or move throws "failed writing DTS output: " + the
// system's reason.
void finish_output_file(platform::StagedFileStream& out);

}  // namespace tq::dts

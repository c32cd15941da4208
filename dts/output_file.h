// The .dts output file: created before the input is opened, closed with its
// status checked once the encoding path is done.
#pragma once

#include <fstream>
#include <string>

namespace tq::dts {

// Refuses a run whose output names the existing input file (same device and
// inode), before anything is created or truncated: "input and output must be
// different files".
void check_distinct_files(const std::string& input_path, const std::string& output_path);

// Creates (or truncates) the output for binary writing; throws "cannot
// create output DTS: " + path.
std::ofstream create_output_file(const std::string& path);

// Flushes and closes the output; a stream already failed, a failed flush or a
// failed close throws "failed writing DTS output". A stream that is not open
// is left alone.
void finish_output_file(std::ofstream& out);

}  // namespace tq::dts

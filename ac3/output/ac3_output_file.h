// The .ac3 output: written through a temporary file beside it (a FIFO or a
// device in place), made only when encoding begins and moved over the output
// once every frame is out.
#pragma once

#include <string>

#include "platform/staged_file_stream.h"

namespace tq::ac3 {

// Makes the file the frames go to; throws "Cannot create output: " + path +
// ": " + the system's reason.
void create_ac3_output(platform::StagedFileStream& out, const std::string& path);

// Flushes, closes and moves the output into place; any failed write, flush,
// close or move throws "Failed while writing AC-3 output: " + the system's
// reason.
void finish_ac3_output(platform::StagedFileStream& out);

}  // namespace tq::ac3

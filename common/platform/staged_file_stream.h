// A staged output (platform/staged_output.h) written through a binary
// std::ofstream: the stream writers of the lossy encoders.
#pragma once

#include <fstream>
#include <string>

#include "platform/staged_output.h"

namespace tq::platform {

class StagedFileStream {
public:
    // `tag` names the temporary file (".<name>.<tag>-<pid>.tmp").
    StagedFileStream(const std::string& output, const std::string& tag);

    // Creates the temporary file (or opens a destination written in place)
    // and the stream on it, truncated. False when either fails.
    bool open();
    std::ofstream& stream() { return stream_; }

    // Flushes and closes the stream, then moves the temporary file over the
    // destination. False when a write, the flush, the close or the move
    // failed; the temporary file is then removed.
    bool finish();

private:
    StagedOutput staged_;
    std::ofstream stream_;
};

}  // namespace tq::platform

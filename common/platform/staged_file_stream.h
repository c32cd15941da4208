// A staged output (platform/staged_output.h) written through a binary
// stream on its descriptor: the stream writers of the lossy encoders.
#pragma once

#include <ostream>
#include <string>

#include "platform/descriptor_stream.h"
#include "platform/staged_output.h"

namespace tq::platform {

class StagedFileStream {
public:
    // `tag` names the temporary file (".<name>.<tag>-<pid>.tmp").
    StagedFileStream(const std::string& output, const std::string& tag);

    // Creates the temporary file (or opens a destination written in place)
    // and the stream on it. False when either fails, with the system's
    // reason in reason().
    bool open();
    std::ostream& stream() { return stream_; }

    // Flushes and closes the stream, then moves the temporary file over the
    // destination. False when a write, the flush, the close or the move
    // failed, with the system's reason in reason(); the temporary file is
    // then removed.
    bool finish();

    // Why open() or finish() failed: the system's text ("No space left on
    // device").
    const std::string& reason() const { return reason_; }

private:
    StagedOutput staged_;
    DescriptorStream stream_;
    std::string reason_;
};

}  // namespace tq::platform

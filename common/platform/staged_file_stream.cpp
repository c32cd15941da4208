/*
 * Writes a staged output through a descriptor stream. open() opens the staged file, then the
 * stream on it. finish() flushes, closes and commits, and abandons the staged file on any failure.
 */
#include "platform/staged_file_stream.h"

#include <cerrno>
#include <cstring>

namespace tq::platform {

StagedFileStream::StagedFileStream(const std::string& output, const std::string& tag)
    : staged_(output, hidden_temporary_name(tag)) {}

bool StagedFileStream::open() {
    if (!staged_.open()) {
        reason_ = staged_.reason();
        return false;
    }
    stream_.open(staged_.descriptor());
    if (!stream_.is_open()) {
        reason_ = std::strerror(stream_.error_number());
        return false;
    }
    return true;
}

bool StagedFileStream::finish() {
    stream_.flush();
    // Taken before close, so a failed write or flush counts as well as a failed close.
    const bool flushed = stream_.good();
    stream_.close();  // sets failbit when the underlying close fails
    if (!flushed || stream_.fail()) {
        reason_ = write_failure_reason(stream_);
        staged_.abandon();
        return false;
    }
    // commit() fills reason_ on failure but leaves the temporary file; abandon() removes it.
    if (!staged_.commit(&reason_)) {
        staged_.abandon();
        return false;
    }
    return true;
}

}  // namespace tq::platform

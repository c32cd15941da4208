#include "platform/staged_file_stream.h"

namespace tq::platform {

StagedFileStream::StagedFileStream(const std::string& output, const std::string& tag)
    : staged_(output, hidden_temporary_name(tag)) {}

bool StagedFileStream::open() {
    if (!staged_.open()) return false;
    stream_.open(staged_.path(), std::ios::binary | std::ios::out | std::ios::trunc);
    return stream_.is_open();
}

bool StagedFileStream::finish() {
    stream_.flush();
    const bool flushed = stream_.good();
    stream_.close();  // sets failbit when the underlying close fails
    std::string error;
    if (!flushed || stream_.fail() || !staged_.commit(&error)) {
        staged_.abandon();
        return false;
    }
    return true;
}

}  // namespace tq::platform

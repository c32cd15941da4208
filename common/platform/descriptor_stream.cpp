/*
 * RecordingFileBuffer wraps each output operation of stdio_filebuf. It clears errno before the
 * call and keeps the error number of the first failure. DescriptorStream owns such a buffer on a
 * close-on-exec duplicate, so closing the stream leaves the caller's descriptor open.
 * write_failure_reason turns the kept number into text.
 */
#include "platform/descriptor_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tq::platform {

void RecordingFileBuffer::record() {
    // Only the first failure is kept. EIO stands in when the failing call left errno at 0.
    if (error_number_ == 0) error_number_ = errno != 0 ? errno : EIO;
}

RecordingFileBuffer::int_type RecordingFileBuffer::overflow(int_type c) {
    errno = 0;
    const int_type result = stdio_filebuf::overflow(c);
    if (traits_type::eq_int_type(result, traits_type::eof())) record();
    return result;
}

std::streamsize RecordingFileBuffer::xsputn(const char* data, std::streamsize count) {
    errno = 0;
    const std::streamsize written = stdio_filebuf::xsputn(data, count);
    // A short write counts as a failure.
    if (written < count) record();
    return written;
}

int RecordingFileBuffer::sync() {
    errno = 0;
    const int result = stdio_filebuf::sync();
    if (result != 0) record();
    return result;
}

RecordingFileBuffer::pos_type RecordingFileBuffer::seekoff(off_type offset, std::ios::seekdir way,
                                                           std::ios::openmode which) {
    errno = 0;
    const pos_type result = stdio_filebuf::seekoff(offset, way, which);
    if (result == pos_type(off_type(-1))) record();
    return result;
}

RecordingFileBuffer::pos_type RecordingFileBuffer::seekpos(pos_type position, std::ios::openmode which) {
    errno = 0;
    const pos_type result = stdio_filebuf::seekpos(position, which);
    if (result == pos_type(off_type(-1))) record();
    return result;
}

bool RecordingFileBuffer::close_recording() {
    errno = 0;
    // close returns null when the flush or the close fails.
    if (close() != nullptr) return true;
    record();
    return false;
}

DescriptorStream::~DescriptorStream() {
    // Closes without reporting; callers wanting the outcome call close() first.
    if (is_open()) buffer_->close();
}

void DescriptorStream::open(int fd) {
    // The duplicate gets the lowest free number and close-on-exec.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        open_error_ = errno;
        setstate(std::ios::failbit);
        return;
    }
    buffer_ = std::make_unique<RecordingFileBuffer>(copy, std::ios::out | std::ios::binary);
    rdbuf(buffer_.get());
    // Clears a failbit left by an earlier failed open.
    clear();
}

void DescriptorStream::close() {
    // Closing a stream that was never opened also sets failbit.
    if (!is_open() || !buffer_->close_recording()) setstate(std::ios::failbit);
}

std::string write_failure_reason(const std::ostream& out) {
    const auto* stream = dynamic_cast<const DescriptorStream*>(&out);
    const int error = stream != nullptr ? stream->error_number() : 0;
    // Only a DescriptorStream carries an error number; any other stream gets the generic text.
    return error != 0 ? std::strerror(error) : "the output stream failed";
}

std::FILE* open_stdio_on(int fd, const char* mode) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    std::FILE* file = ::fdopen(copy, mode);
    if (file == nullptr) {
        // errno from fdopen is kept across close so the caller sees the cause.
        const int saved = errno;
        ::close(copy);
        errno = saved;
    }
    return file;
}

}  // namespace tq::platform

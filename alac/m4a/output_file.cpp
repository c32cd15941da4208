/*
 * Buffers appended bytes in memory up to 256 KiB and hands them to its own duplicated descriptor
 * through retried write calls. patch flushes the buffer, then rewrites earlier bytes in place with
 * pwrite, leaving the append position alone. adopt must come first: before it, after close, and
 * after any failure, every write, patch and flush returns false. fail keeps only the first errno
 * seen, so error_number reports the operation that broke the file, not a later one.
 */
#include "alac/m4a/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tq {

namespace {
// Large enough that packets of a few kilobytes reach the system in big writes.
constexpr std::size_t kBufferBytes = 1u << 18;
}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) close();
}

bool OutputFile::fail() {
    // Only the first error is kept; EIO stands in when the failing call left errno at 0.
    if (!failed_ && error_number_ == 0) error_number_ = errno != 0 ? errno : EIO;
    failed_ = true;
    return false;
}

bool OutputFile::adopt(int fd) {
    if (fd_ >= 0) close();
    error_number_ = 0;
    failed_ = false;
    // The duplicate is closed on exec and belongs to this object alone, so closing it never closes
    // the caller's descriptor.
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) fail();
    position_ = 0;
    buffer_.clear();
    buffer_.reserve(kBufferBytes);
    return !failed_;
}

bool OutputFile::write_all(const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd_, data, count);
        if (n < 0) {
            // A write interrupted by a signal is retried; a zero-byte result becomes EIO so the
            // loop cannot spin forever.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::pwrite_all(const std::uint8_t* data, std::size_t count, std::uint64_t offset) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd_, data, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::write(const void* data, std::size_t count) {
    if (fd_ < 0) failed_ = true;
    if (failed_) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // When the bytes would overflow the buffer, it is flushed first. A write of at least a full
    // buffer then goes straight to the descriptor, and a smaller one is buffered. For example, 200
    // KiB buffered plus 100 KiB flushes the 200 KiB, then buffers the 100 KiB.
    if (buffer_.size() + count > kBufferBytes) {
        if (!flush()) return false;
        if (count >= kBufferBytes) {
            if (!write_all(bytes, count)) return fail();
            position_ += count;
            return true;
        }
    }
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    position_ += count;
    return true;
}

bool OutputFile::patch(std::uint64_t offset, const void* data, std::size_t count) {
    if (fd_ < 0) failed_ = true;
    if (failed_) return false;
    // Only bytes already appended, buffered or not, may be patched. Flushing first puts the bytes
    // at `offset` on the file before pwrite overwrites them.
    if (offset + count > position_) {
        errno = EINVAL;
        return fail();
    }
    if (!flush()) return false;
    if (!pwrite_all(static_cast<const std::uint8_t*>(data), count, offset)) return fail();
    return true;
}

bool OutputFile::flush() {
    if (fd_ < 0) failed_ = true;
    if (failed_) return false;
    if (!buffer_.empty()) {
        const bool ok = write_all(buffer_.data(), buffer_.size());
        buffer_.clear();
        if (!ok) return fail();
    }
    return true;
}

bool OutputFile::close() {
    if (fd_ < 0) return true;  // never opened, or already closed
    bool ok = flush();
    if (::close(fd_) != 0) ok = fail();
    fd_ = -1;
    // Marking the file failed makes later writes return false instead of using descriptor -1.
    failed_ = true;  // nothing more can be written
    return ok;
}

}  // namespace tq

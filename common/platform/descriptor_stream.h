// Binary output streams and stdio files on a descriptor that is already
// open (a staged output's): the writers never reopen a file by name.
#pragma once

#include <ext/stdio_filebuf.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace tq::platform {

// The stream buffer of a DescriptorStream: a std::ofstream's buffer that
// keeps the system's error number of its first failed write, seek or close.
class RecordingFileBuffer : public __gnu_cxx::stdio_filebuf<char> {
public:
    using __gnu_cxx::stdio_filebuf<char>::stdio_filebuf;
    int error_number() const { return error_number_; }
    bool close_recording();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios::seekdir way, std::ios::openmode which) override;
    pos_type seekpos(pos_type position, std::ios::openmode which) override;

private:
    void record();
    int error_number_ = 0;
};

// A std::ostream writing through its own duplicate of a descriptor, with a
// std::ofstream's buffering; seekp works where the file can be sought.
class DescriptorStream : public std::ostream {
public:
    DescriptorStream() : std::ostream(nullptr) {}
    ~DescriptorStream() override;

    // Takes a duplicate of `fd`; on failure the stream is failed.
    void open(int fd);
    bool is_open() const { return buffer_ != nullptr && buffer_->is_open(); }
    // Flushes and closes the duplicate; a failed flush or close sets
    // failbit, as std::ofstream::close does.
    void close();
    // The system's error number of the first failure (0 when none was seen).
    int error_number() const { return buffer_ ? buffer_->error_number() : open_error_; }

private:
    std::unique_ptr<RecordingFileBuffer> buffer_;
    int open_error_ = 0;
};

// Why writing to `out` failed: the system's text when `out` is a
// DescriptorStream that knows it, else "the output stream failed".
std::string write_failure_reason(const std::ostream& out);

// A stdio file on a duplicate of `fd` with the mode given ("wb"); null with
// errno set on failure. fclose closes only the duplicate.
std::FILE* open_stdio_on(int fd, const char* mode);

}  // namespace tq::platform

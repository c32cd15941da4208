// A buffered binary output file whose every write, patch, flush and close is
// checked. Once anything fails the file stays failed (a sticky state, like a
// stream's fail bit) and further writes do nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tq {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // closes when still open; a failure there is ignored
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes through a duplicate of the open descriptor `fd` (a staged
    // output's), from its start. False on failure.
    bool adopt(int fd);

    // Appends bytes at the end of what was written so far.
    bool write(const void* data, std::size_t count);

    // Overwrites bytes already written at `offset` (offset + count must not pass
    // the current end); the append position is unchanged.
    bool patch(std::uint64_t offset, const void* data, std::size_t count);

    // Hands everything buffered to the system.
    bool flush();

    // Flushes and closes; false when either fails. A closed file is failed for
    // further writes. Closing a file that was never opened does nothing.
    bool close();

    bool is_open() const { return fd_ >= 0; }
    bool failed() const { return failed_; }
    // The system's error number of the first failed operation; 0 when none.
    int error_number() const { return error_number_; }
    // Bytes written so far (buffered bytes included): the append position.
    std::uint64_t position() const { return position_; }

private:
    bool fail();
    bool write_all(const std::uint8_t* data, std::size_t count);
    bool pwrite_all(const std::uint8_t* data, std::size_t count, std::uint64_t offset);

    int fd_ = -1;
    bool failed_ = false;  // set by the first failed operation (writing before adopt() included)
    int error_number_ = 0;
    std::uint64_t position_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace tq

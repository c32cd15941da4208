/*
 * Drains a FIFO on its own thread and hands the bytes over at finish(), which first waits until
 * the reader's open has returned.
 */
#include "testing/drained_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tq::testing {

DrainedFifo::DrainedFifo(const std::string& path) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
    reader_ = std::thread([this] {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex for finish() to wait on: a holder closed before this open
            // returned would leave the open blocked again.
            reader_opened_ = true;
        }
        opened_signal_.notify_all();
        if (fd < 0) return;
        char buffer[4096];
        // Ends at end of data, once the last writer closes, or on a read error.
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
            received_.insert(received_.end(), buffer, buffer + got);
        }
        ::close(fd);
    });
}

DrainedFifo::~DrainedFifo() {
    if (reader_.joinable()) finish();
}

const std::vector<std::uint8_t>& DrainedFifo::finish() {
    if (!reader_.joinable()) return received_;
    const int holder = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(holder, 0) << path_ << ": the reader cannot be released";
    {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_signal_.wait(lock, [this] { return reader_opened_; });
    }
    if (holder >= 0) ::close(holder);
    reader_.join();
    return received_;
}

}  // namespace tq::testing

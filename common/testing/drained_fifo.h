// A FIFO with a reader thread that drains whatever a run writes into it, for
// tests of runs that may or may not open it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tq::testing {

// Makes the FIFO at `path` (mode 0644) and starts its reader, which opens it
// for reading (waiting there for a writer) and keeps what comes.
//
// finish() lets the reader go however late it reached its open: it holds the
// FIFO open for writing (O_RDWR, which never waits for a partner) until the
// reader has its end open, then closes it, so the reader meets the end of the
// data. A release that only tried a non-blocking write open would fail while
// the reader had not yet reached its open, and the reader would then wait
// there for ever.
class DrainedFifo {
public:
    explicit DrainedFifo(const std::string& path);
    ~DrainedFifo();
    DrainedFifo(const DrainedFifo&) = delete;
    DrainedFifo& operator=(const DrainedFifo&) = delete;

    // Ends the reader; what it received (once the run that wrote is over).
    const std::vector<std::uint8_t>& finish();

private:
    std::string path_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable opened_signal_;
    bool reader_opened_ = false;  // the reader's open returned (or failed)
    std::vector<std::uint8_t> received_;
};

}  // namespace tq::testing

// One console line showing how far a long pass has come: label, 28-character
// bar, percentage, elapsed time and estimated time left. Redrawn in place with
// a carriage return at most every 250 ms; ended with a line feed when the pass
// completes or a pass with another label begins.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace tq {

class ProgressLine {
public:
    using Clock = std::function<std::int64_t()>;  // monotonic time in nanoseconds

    // `disabled` (from --quiet): never draws. The clock and the stream are
    // injectable for tests; by default the steady clock and standard output.
    explicit ProgressLine(bool disabled);
    ProgressLine(bool disabled, Clock clock, std::ostream& out);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // No label means "Encoding". A total of 0 draws nothing.
    void update_progress(const std::optional<std::string>& label, std::uint64_t done, std::uint64_t total);

    // Ends a line that is still open with "\n" and a flush.
    void close_line();

    bool line_open() const { return line_open_; }
    bool completed() const { return completed_; }
    const std::string& label() const { return label_; }

private:
    bool disabled_;
    bool line_open_ = false;
    bool completed_ = false;
    std::string label_;
    std::int64_t start_ns_ = 0;
    std::int64_t last_print_ns_ = 0;  // 0: nothing drawn yet under this label
    Clock clock_;
    std::ostream* out_;
};

// Whole seconds as HH:MM:SS (hours do not wrap); "--:--:--" for a negative or
// non-finite value.
std::string format_hms(double seconds);

}  // namespace tq

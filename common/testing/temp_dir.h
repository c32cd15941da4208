// A scratch directory for one test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tq::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<std::uint8_t> read_file_bytes(const std::string& path);
void write_file_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool file_exists(const std::string& path);
std::uint64_t file_size(const std::string& path);  // 0 when missing
// The names in a directory (hidden ones included, "." and ".." not).
std::set<std::string> directory_names(const std::string& path);

// A character device node with the given numbers (as /dev/null is 1:3 and
// /dev/full 1:7) made at `path`, so that a test never writes to the
// system's own devices. False when this process may not make one (not root).
bool make_char_device(const std::string& path, unsigned major_number, unsigned minor_number);

}  // namespace tq::testing

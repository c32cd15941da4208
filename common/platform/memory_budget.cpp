#include "platform/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

namespace tq::platform {

namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

// "MemAvailable:   123456 kB" -> bytes.
std::uint64_t meminfo_available() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (in >> key >> kib) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return kib * 1024u;
    }
    return kUnknown;
}

// One number from a cgroup file; nullopt for "max", a missing file or junk.
std::optional<std::uint64_t> read_cgroup_number(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || text == "max") return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kUnknown - digit) / 10u) return std::nullopt;
        value = value * 10u + digit;
    }
    return value;
}

// The smallest room left under any memory limit from `group` up to the root
// of the hierarchy mounted at `base` (every ancestor's limit applies too).
// Limits of 2^62 bytes or more mean "none" (cgroup v1 writes a huge number).
std::uint64_t cgroup_room(const std::string& base, std::string group, const char* limit_file,
                          const char* usage_file) {
    std::uint64_t best = kUnknown;
    for (;;) {
        const std::string dir = base + (group == "/" ? std::string() : group);
        const auto limit = read_cgroup_number(dir + "/" + limit_file);
        if (limit && *limit < (std::uint64_t{1} << 62)) {
            const auto used = read_cgroup_number(dir + "/" + usage_file).value_or(0);
            best = std::min(best, *limit > used ? *limit - used : 0);
        }
        if (group == "/") break;
        const auto slash = group.find_last_of('/');
        group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
    }
    return best;
}

// What the process's memory cgroup still allows, for cgroup v2 ("0::path")
// and v1 ("N:memory:path"). Inside a container the group path may not exist
// below the mount; the mount's root (the container's own group) still counts.
std::uint64_t cgroup_available() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    std::string v2_group;
    std::string v1_group;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) == 0) v2_group = line.substr(3);
        const auto pos = line.find(":memory:");
        if (pos != std::string::npos) v1_group = line.substr(pos + 8);
    }
    std::uint64_t best = kUnknown;
    if (!v2_group.empty() && v2_group[0] == '/') {
        best = std::min(best, cgroup_room("/sys/fs/cgroup", v2_group, "memory.max", "memory.current"));
    }
    if (!v1_group.empty() && v1_group[0] == '/') {
        best = std::min(best, cgroup_room("/sys/fs/cgroup/memory", v1_group, "memory.limit_in_bytes",
                                          "memory.usage_in_bytes"));
    }
    return best;
}

std::uint64_t physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return kUnknown;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace

std::uint64_t available_memory_bytes() {
    const std::uint64_t available = std::min(meminfo_available(), cgroup_available());
    return available != kUnknown ? available : physical_memory();
}

std::uint64_t decoded_audio_memory_budget() {
    const std::uint64_t available = available_memory_bytes();
    return available - available / 8u;
}

}  // namespace tq::platform

// Test helper: walking the boxes of an MP4/M4A file held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace alac_test {

inline std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b.at(at)) << 24 | static_cast<std::uint32_t>(b.at(at + 1)) << 16 |
           static_cast<std::uint32_t>(b.at(at + 2)) << 8 | b.at(at + 3);
}

inline std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) << 8 | b.at(at + 1));
}

struct BoxRef {
    std::string type;
    std::size_t offset = 0;  // of the size field
    std::uint32_t size = 0;  // header included
};

// The boxes lying back to back in [begin, end).
inline std::vector<BoxRef> list_boxes(const std::vector<std::uint8_t>& b, std::size_t begin, std::size_t end) {
    std::vector<BoxRef> out;
    std::size_t at = begin;
    while (at + 8 <= end) {
        BoxRef r;
        r.offset = at;
        r.size = be32(b, at);
        r.type.assign(reinterpret_cast<const char*>(&b[at + 4]), 4);
        out.push_back(r);
        if (r.size < 8) break;
        at += r.size;
    }
    return out;
}

// Where the children of a box start, relative to its offset: plain
// containers after 8 bytes, stsd and dref after their full header and entry
// count, the alac sample entry after its 28 bytes of fields.
inline std::size_t children_start(const std::string& type) {
    if (type == "stsd" || type == "dref") return 16;
    if (type == "alac") return 36;
    if (type == "meta") return 12;
    return 8;
}

// Finds the box at a path such as "moov/trak/mdia/mdhd"; size 0 when absent.
inline BoxRef find_box(const std::vector<std::uint8_t>& b, const std::string& path) {
    std::size_t begin = 0, end = b.size();
    std::string rest = path;
    BoxRef found;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        found = BoxRef{};
        for (const BoxRef& r : list_boxes(b, begin, end)) {
            if (r.type == name) {
                found = r;
                break;
            }
        }
        if (found.size == 0) return found;
        begin = found.offset + children_start(found.type);
        end = found.offset + found.size;
    }
    return found;
}

}  // namespace alac_test

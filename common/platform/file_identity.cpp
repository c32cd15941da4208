/*
 * Compares files by device and inode. Checks existence without following links. Builds an absolute
 * path by joining the working directory and folding components as text.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tq::platform {

bool same_existing_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    // stat follows links, so a link and its target count as the same file.
    if (stat(a.c_str(), &sa) != 0) return false;
    if (stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool path_entry_exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow the link, so a dangling link still exists.
    return lstat(path.c_str(), &st) == 0;
}

std::string absolute_lexical_path(const std::string& path) {
    std::string full;
    if (!path.empty() && path[0] == '/') {
        full = path;
    } else {
        std::vector<char> cwd(4096);
        // getcwd fails when the buffer is too small, so the buffer doubles up to 1 MiB. Beyond
        // that the input is returned unchanged.
        while (getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (cwd.size() >= (1u << 20)) return path;
            cwd.resize(cwd.size() * 2);
        }
        full = std::string(cwd.data()) + "/" + path;
    }
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= full.size()) {
        size_t next = full.find('/', pos);
        if (next == std::string::npos) next = full.size();
        const std::string part = full.substr(pos, next - pos);
        // Empty parts (from "//" or an end slash) and "." are dropped. ".." removes the previous
        // part and stops at the root. With working directory /work, "a/../b//./c" gives /work/b/c.
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    // When every part folds away, for example "/..", the result is "/".
    return out.empty() ? "/" : out;
}

}  // namespace tq::platform

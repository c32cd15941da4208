/*
 * Tests whether a file name ends with a given suffix, folding only ASCII A to Z, so all other
 * bytes must match exactly.
 */
#include "hdcd/cli/path_suffix.h"

#include <cstring>

namespace tq::hdcd {

namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

int has_suffix_nocase(const char* s, const char* suffix) {
    const std::size_t length = std::strlen(s);
    const std::size_t suffix_length = std::strlen(suffix);
    // Guards the unsigned subtraction below: "flac" (4) against ".flac" (5) returns 0 instead of
    // wrapping around.
    if (suffix_length > length) {
        return 0;
    }
    const char* tail = s + (length - suffix_length);
    for (std::size_t i = 0; i < suffix_length; ++i) {
        if (ascii_lower(tail[i]) != ascii_lower(suffix[i])) {
            return 0;
        }
    }
    return 1;
}

}  // namespace tq::hdcd

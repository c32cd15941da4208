#include "hdcd/convert/file_names.h"

#include <cstdio>
#include <cstring>

namespace tq::hdcd {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int has_suffix_nocase(const char* s, const char* suffix) {
    const size_t n = std::strlen(s);
    const size_t m = std::strlen(suffix);
    if (m > n) return 0;
    for (size_t i = 0; i < m; ++i) {
        if (ascii_lower(s[n - m + i]) != ascii_lower(suffix[i])) return 0;
    }
    return 1;
}

int file_exists_nonempty(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    unsigned char byte = 0;
    const size_t got = std::fread(&byte, 1, 1, file);
    std::fclose(file);
    return got == 1;
}

}  // namespace tq::hdcd

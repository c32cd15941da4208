#include "hdcd/convert/eac_temp_path.h"

#include <cstdio>
#include <cstring>

#include "hdcd/convert/file_names.h"
#include "platform/file_identity.h"

namespace tq::hdcd {

namespace {

// Nothing at the path: neither a file that opens nor any other entry (an
// unreadable file or a dangling link is taken too).
int name_is_free(const char* path) {
    return !path_opens_for_reading(path) && !platform::path_entry_exists(path);
}

}  // namespace

int make_eac_temp_path(const char* output, char* temp_path, std::size_t temp_size) {
    // The extension is searched in the file name only, never in a directory name.
    const char* name = std::strrchr(output, '/');
    name = name == nullptr ? output : name + 1;
    const char* dot = std::strrchr(name, '.');
    const int stem_length = static_cast<int>(dot == nullptr ? std::strlen(output) : dot - output);
    const char* suffix = dot == nullptr ? ".tmp" : dot;

    for (unsigned counter = 0; counter <= 999; ++counter) {
        const int length =
            counter == 0
                ? std::snprintf(temp_path, temp_size, "%.*s.tq-hdcd-eac.tmp%s", stem_length, output, suffix)
                : std::snprintf(temp_path, temp_size, "%.*s.tq-hdcd-eac-%u.tmp%s", stem_length, output, counter,
                                suffix);
        if (length < 0 || length > 4095 || static_cast<std::size_t>(length) >= temp_size) return 0;
        if (name_is_free(temp_path)) return 1;
    }
    return 0;
}

}  // namespace tq::hdcd

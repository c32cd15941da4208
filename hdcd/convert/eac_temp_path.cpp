/*
 * Returns the name function handed to the staged output. For a given counter it builds one
 * candidate temporary path beside the output, or returns an empty string to end the search.
 */
#include "hdcd/convert/eac_temp_path.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tq::hdcd {

platform::TemporaryName eac_temporary_name() {
    return [](const std::string& target, unsigned counter) -> std::string {
        // Counters from 1000 on end the search with no name.
        if (counter > 999) return {};
        const char* output = target.c_str();
        // The extension is searched in the file name only, never in a directory name.
        const char* name = std::strrchr(output, '/');
        name = name == nullptr ? output : name + 1;
        const char* dot = std::strrchr(name, '.');
        // The stem length is measured from the start of the whole path, so the directories stay in
        // the stem. For "/d/x.y.flac" the stem is "/d/x.y" and the suffix is ".flac". Without a
        // dot, the whole path is the stem and ".tmp" is used as the suffix.
        const int stem_length = static_cast<int>(dot == nullptr ? std::strlen(output) : dot - output);
        const char* suffix = dot == nullptr ? ".tmp" : dot;

        char temp_path[4096];
        const int length =
            counter == 0
                ? std::snprintf(temp_path, sizeof temp_path, "%.*s.tq-hdcd-eac.tmp%s", stem_length, output, suffix)
                : std::snprintf(temp_path, sizeof temp_path, "%.*s.tq-hdcd-eac-%u.tmp%s", stem_length, output,
                                counter, suffix);
        // A negative length is an encoding failure, and anything above 4095 was truncated; both
        // yield no name.
        if (length < 0 || length > 4095) return {};
        return temp_path;
    };
}

}  // namespace tq::hdcd

/*
 * Extension lookup for paths, lower-cased for case-insensitive comparison.
 */
#include "alac/file_names.h"

#include <cctype>
#include <filesystem>

namespace tq {

std::string lower_extension_of(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace tq

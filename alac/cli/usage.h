// tq-alac's informational texts: banner, help and feature list (standard output).
#pragma once

#include <string>

namespace tq {

// The banner line and the rights line.
void print_banner();

// The help text; its last line says whether FLAC input is available.
void print_alac_usage(bool flac_ready);

// The feature list of --features; `flac_library_path` is printed when FLAC is ready.
void print_features(bool flac_ready, const std::string& flac_library_path);

}  // namespace tq

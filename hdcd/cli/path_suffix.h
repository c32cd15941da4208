// File-name endings (".flac", ".wav") compared without regard to ASCII case.
#pragma once

namespace tq::hdcd {

// 1 when s ends with suffix, letters A to Z compared as a to z (no other folding).
int has_suffix_nocase(const char* s, const char* suffix);

}  // namespace tq::hdcd

// `tq-ac3 --verify`: checks an AC-3 elementary stream frame by frame without
// decoding audio: sync word, 48 kHz frame size code, baseline BSI head, the
// frame fitting in the file, CRC1 and the full-frame CRC, and one constant
// bitrate. Reads one frame at a time, so memory does not grow with the file.
#pragma once

#include <iosfwd>
#include <string>

namespace tq::ac3 {

// Prints the four-line summary on `out` and returns 0 when every frame
// passes; throws std::runtime_error at the first bad frame (nothing printed).
int verify_ac3_file(const std::string& path, std::ostream& out);

}  // namespace tq::ac3

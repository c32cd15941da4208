// The program's name, version and banner, as printed and as written into tags.
#pragma once

namespace tq::dtswav {

inline constexpr const char* kVersion = "1.0.1.0";
inline constexpr const char* kVersionLine = "TQ-DTS-WAV 1.0.1.0";
inline constexpr const char* kBanner = "TQ-DTS-WAV 1.0.1.0 - Quillmoor DTS-in-WAV / DTS-CD Converter";
// The ENCODER tag value of FLAC and Matroska outputs.
inline constexpr const char* kEncoderTag = "TQ-DTS-WAV 1.0.1.0";

}  // namespace tq::dtswav

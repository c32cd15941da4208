// Names and version texts of tq-alac.
#pragma once

namespace tq::alac {

inline constexpr const char* kProgramName = "tq-alac";
inline constexpr const char* kVersion = "1.0.1.0";
// printf format of the banner line; takes kVersion.
inline constexpr const char* kBannerFormat = "TQ-ALAC %s - Quillmoor ALAC Encoder\n";
// The encoder tag every output carries unless --encoder replaces it.
inline constexpr const char* kDefaultEncoderTag = "TQ-ALAC 1.0.1.0 - Quillmoor ALAC Encoder";

}  // namespace tq::alac

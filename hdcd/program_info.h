// Names and version texts of tq-hdcd.
#pragma once

namespace tq::hdcd {

inline constexpr const char* kVersionLine = "TQ-HDCD 1.0.1.0";
inline constexpr const char* kBanner = "TQ-HDCD 1.0.1.0 - Quillmoor HDCD Audio Converter";
inline constexpr const char* kProgramName = "tq-hdcd";

}  // namespace tq::hdcd

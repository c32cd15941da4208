// Names and version texts of tq-dts.
#pragma once

namespace tq::dts {

inline constexpr const char* kVersionLine = "TQ-DTS 1.0.1.0";
inline constexpr const char* kBanner = "TQ-DTS 1.0.1.0 - Quillmoor DTS Core Audio Encoder";
inline constexpr const char* kProgramName = "tq-dts";

}  // namespace tq::dts

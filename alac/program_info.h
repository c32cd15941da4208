// Names and version texts of tq-alac.
#pragma once

namespace tq::alac {

inline constexpr const char* kProgramName = "tq-alac";

}  // namespace tq::alac

// The rights line every program prints under its banner.
#pragma once

namespace tq {

inline constexpr const char* kRightsLine = "Copyright (C) 2026 Quillmoor. All rights reserved.";

}  // namespace tq

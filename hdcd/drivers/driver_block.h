// The block size every driver reads, processes and writes in.
#pragma once

namespace tq::hdcd {

inline constexpr int kDriverBlockFrames = 16384;  // stereo frames

}  // namespace tq::hdcd

#include "dtswav/extract/carrier_trim.h"

#include <algorithm>
#include <array>

namespace tq::dtswav {

namespace {

constexpr std::array<std::uint8_t, 4> kSync = {0x7F, 0xFE, 0x80, 0x01};
// The walk reads a frame's size from its first 8 bytes and wants 10 present.
constexpr std::size_t kMinHeader = 10;

bool sync_at(const std::vector<std::uint8_t>& b, std::size_t f) {
    return b.size() - f >= kSync.size() && std::equal(kSync.begin(), kSync.end(), b.begin() + static_cast<std::ptrdiff_t>(f));
}

// Size of the complete frame at f, or 0 when there is none.
std::size_t complete_frame_at(const std::vector<std::uint8_t>& b, std::size_t f) {
    if (b.size() - f < kMinHeader || !sync_at(b, f)) return 0;
    const std::size_t fsize = (static_cast<std::size_t>(b[f + 5] & 3) << 12) |
                              (static_cast<std::size_t>(b[f + 6]) << 4) | (b[f + 7] >> 4);
    const std::size_t frame = fsize + 1;
    return frame <= b.size() - f ? frame : 0;
}

}  // namespace

CarrierFrameWalk walk_carrier_frames(const std::vector<std::uint8_t>& stream) {
    CarrierFrameWalk walk;
    std::size_t f = 0;
    while (f < stream.size()) {
        const std::size_t frame = complete_frame_at(stream, f);
        if (frame > 0) {
            walk.gap_bytes += f - walk.end;
            f += frame;
            walk.end = f;
            ++walk.frames;
            continue;
        }
        // No complete frame here: resume at the next sync word, if any.
        auto next = std::search(stream.begin() + static_cast<std::ptrdiff_t>(f) + 1, stream.end(), kSync.begin(),
                                kSync.end());
        if (next == stream.end()) break;
        f = static_cast<std::size_t>(next - stream.begin());
    }
    return walk;
}

}  // namespace tq::dtswav

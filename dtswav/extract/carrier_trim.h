// Finding where the DTS frames of a 16-bit big-endian stream taken from a
// WAVE carrier end, so that the carrier's padding after them can be cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq::dtswav {

struct CarrierFrameWalk {
    std::uint64_t frames = 0;      // complete frames found
    std::size_t end = 0;           // the byte after the last complete frame (0 with none)
    std::uint64_t gap_bytes = 0;   // bytes between frames that begin no frame, kept in the stream
};

// Walks frames from offset 0 by their FSIZE field (ETSI TS 102 114: frame
// bytes = FSIZE + 1). Where a frame is missing or incomplete, the walk looks
// for the next sync word 7F FE 80 01 and carries on from there, counting the
// skipped bytes as a gap; only bytes after the last complete frame that hold
// no further sync are left outside `end`. Never reads past the buffer.
CarrierFrameWalk walk_carrier_frames(const std::vector<std::uint8_t>& stream);

}  // namespace tq::dtswav

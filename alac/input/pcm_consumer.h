// The hand-over from an input reader to the encoder: blocks of planar PCM.
#pragma once

#include <cstdint>

#include "alac/audio_format.h"

namespace tq {

struct EncodeContext;

// Client data a reader passes back with every block.
struct PcmConsumerContext {
    EncodeContext* context = nullptr;
    AudioFormat* format = nullptr;  // the record the reader fills before its first block
};

// Receives one block: `channels` pointers (format->channels of them) to planar
// signed 32-bit samples in the input's channel order, each right-aligned to the
// valid bits, and the frame count. Returning false stops the reader, which then
// fails.
using PcmConsumer = bool (*)(PcmConsumerContext* consumer, const std::int32_t* const* channels,
                             std::uint32_t frames);

}  // namespace tq

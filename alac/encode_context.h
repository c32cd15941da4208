// One conversion's state and the PCM consumer that the input readers call:
// the first block opens the output and sets the packetiser up, every block
// goes on to the packetiser, whose packets go to the M4A writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "alac/audio_format.h"
#include "alac/core/alac_session.h"
#include "alac/input/pcm_consumer.h"
#include "alac/m4a/m4a_writer.h"
#include "alac/m4a/tag_set.h"

namespace tq {

struct EncodeContext {
    EncodeContext();
    ~EncodeContext();
    EncodeContext(const EncodeContext&) = delete;
    EncodeContext& operator=(const EncodeContext&) = delete;

    std::unique_ptr<AlacSession> packetiser;
    M4aWriter writer;
    bool initialized = false;  // writer open and packetiser ready
    bool fast = false;
    bool overwrite = false;
    bool quiet = false;
    std::string output_path;
    AudioFormat format{};  // copied from the reader by prepare_encoder
    TagSet tags;
    std::string error;  // the failure text of the packetiser, the writer or the consumer
};

// Opens the writer (which refuses an existing output without --overwrite and
// loads the artwork), initialises the packetiser with a sink that writes to
// this context's writer, and prints the banner block unless quiet. False with
// the reason in context.error.
bool prepare_encoder(EncodeContext& context, const AudioFormat& format);

// The sink the packetiser hands its packets to: appends them to the context's
// writer.
bool m4a_packet_sink(EncodeContext& context, const AlacPacket& packet, std::string& error);

// The PCM consumer of both readers (see PcmConsumer).
bool on_pcm_block(PcmConsumerContext* consumer, const std::int32_t* const* channels, std::uint32_t frames);

}  // namespace tq

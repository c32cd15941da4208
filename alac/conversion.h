// One accepted command line run to its end, step by step: check the input,
// set the run up, stream the input (the first block of PCM opens the output),
// finish the packets, write the container, report. Also the run's state and
// the PCM consumer the input readers call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "alac/audio_format.h"
#include "alac/cli/command_line.h"
#include "alac/core/alac_session.h"
#include "alac/input/flac_api.h"
#include "alac/input/pcm_consumer.h"
#include "alac/m4a/m4a_writer.h"
#include "alac/m4a/tag_set.h"

namespace tq {

// Exit codes of tq-alac.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // anything after the command line was accepted
inline constexpr int kExitUsage = 2;    // any command-line error

// One conversion's state: the packetiser, whose packets go to the M4A writer,
// and what the options ask of the output.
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

// Converts options.input_path into options.output_path: a ".flac" input
// through `flac` (which may be null or not ready: the run then fails with the
// message that FLAC input is unavailable), any other through the WAVE/RF64
// reader. Prints the status lines (unless quiet), "Error: ..." on standard
// error on failure and the profile report after a successful run with
// --profile. Returns 0 or 1. A failed run never removes what it wrote; the
// output is created only when the first block of PCM arrives.
int run_conversion(const CommandLine& options, const FlacApi* flac);

// Opens the writer (which refuses an existing output without --overwrite and
// loads the artwork), initialises the packetiser with a sink that writes to
// this context's writer, and prints the banner block unless quiet. False with
// the reason in context.error.
bool prepare_encoder(EncodeContext& context, const AudioFormat& format);

// The sink the packetiser hands its packets to: appends them to the context's
// writer.
bool m4a_packet_sink(EncodeContext& context, const AlacPacket& packet, std::string& error);

// The PCM consumer of both readers (see PcmConsumer): the first block runs
// prepare_encoder, every block goes on to the packetiser.
bool on_pcm_block(PcmConsumerContext* consumer, const std::int32_t* const* channels, std::uint32_t frames);

}  // namespace tq

/*
 * Per-conversion wiring from input readers to the M4A output. The first PCM block through
 * on_pcm_block runs prepare_encoder, which copies the reader's format, checks that M4A can hold
 * it, opens the writer and starts the packetiser with a sink bound to this context. After that,
 * every block goes straight to the packetiser, and each packet it emits lands in the context's
 * writer through m4a_packet_sink.
 */
#include "alac/encode_context.h"

#include <cstdio>

#include "alac/cli/usage.h"

namespace tq {

// The writer is default-constructed here, and the packetiser is created now but stays unusable
// until prepare_encoder initialises it.
EncodeContext::EncodeContext() : packetiser(std::make_unique<AlacSession>()) {}

EncodeContext::~EncodeContext() = default;

bool m4a_packet_sink(EncodeContext& context, const AlacPacket& packet, std::string& error) {
    return context.writer.write_packet(packet, error);
}

bool prepare_encoder(EncodeContext& context, const AudioFormat& format) {
    context.format = format;
    if (!m4a_can_hold(context.format, context.error)) return false;
    if (!context.writer.open(context.output_path, context.format, context.tags, context.overwrite,
                             context.error)) {
        return false;
    }
    EncodeContext* self = &context;
    // The sink holds a raw pointer to the context. This is valid because EncodeContext can be
    // neither copied nor moved, and it owns the packetiser that keeps the sink.
    AlacPacketSink sink = [self](const AlacPacket& packet, std::string& error) {
        return m4a_packet_sink(*self, packet, error);
    };
    if (!context.packetiser->initialize(context.format, context.fast, context.error, std::move(sink))) {
        return false;
    }
    // Set only after the writer is open and the packetiser is initialised, so a failure leaves it
    // false and the caller's block is refused.
    context.initialized = true;
    if (!context.quiet) {
        print_banner();
        std::printf("\nInput:  %u Hz, %u-bit, %u ch\n", context.format.sample_rate, context.format.bits_per_sample,
                    context.format.channels);
        std::printf("Output: ALAC in M4A, 4096-frame packets%s\n", context.fast ? " (fast mode)" : "");
        std::printf("Encoding...\n");
    }
    return true;
}

bool on_pcm_block(PcmConsumerContext* consumer, const std::int32_t* const* channels, std::uint32_t frames) {
    EncodeContext& context = *consumer->context;
    // The reader has filled *consumer->format by its first block, so only that block pays for
    // setup.
    if (!context.initialized && !prepare_encoder(context, *consumer->format)) return false;
    return context.packetiser->push_pcm(channels, frames, context.error);
}

}  // namespace tq

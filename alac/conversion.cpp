#include "alac/conversion.h"

#include <cstdio>
#include <string>
#include <utility>

#include "alac/cli/usage.h"
#include "alac/file_names.h"
#include "alac/input/flac_reader.h"
#include "alac/input/wav_reader.h"
#include "alac/profile.h"
#include "alac/program_info.h"
#include "platform/output_policy.h"
#include "platform/staged_output.h"
#include "platform/flac_library.h"

namespace tq {

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return kExitFailure;
}

// Step 1: the input's reader, chosen by the extension alone (the content is
// not probed), and the checks that need no file opened. Empty when the run
// may go on, else the reason.
std::string check_input(const CommandLine& options, bool flac_input, const FlacApi* flac) {
    if (flac_input && !flac_decoder_api_ready(flac)) {
        return std::string("FLAC input support is unavailable. Place ") + platform::kFlacLibraryName + " beside " +
               alac::kProgramName + ".";
    }
    // Opening the output with --overwrite would truncate the input itself.
    // The mdat size is filled in over the file's head once the packets are
    // written: a pipe is refused now, not after the whole input went into it.
    // Without --overwrite anything at the output is refused as it stands.
    const platform::OutputRules rules = {
        "input and output must be different files",
        "could not create M4A output: ",
        "",
        options.overwrite ? "output is not seekable; M4A output needs a file that can be rewritten" : "",
    };
    return platform::output_refusal_text(options.input_path, options.output_path, rules);
}

// Step 2: what the options ask of the output. Nothing is opened yet.
void plan_output(EncodeContext& context, const CommandLine& options) {
    context.fast = options.fast;
    context.overwrite = options.overwrite;
    context.quiet = options.quiet;
    context.output_path = options.output_path;
    context.tags = options.tags;
}

// Steps 3 and 4: the reader fills `format` and hands every block of PCM to
// on_pcm_block. The first block opens the output (prepare_encoder), so an
// input refused before its first block leaves no file behind; every block
// then goes through the packetiser, whose packets the writer appends.
bool stream_input(const std::string& path, bool flac_input, const FlacApi* flac, EncodeContext& context,
                  std::string& reader_error) {
    AudioFormat format{};
    PcmConsumerContext consumer{&context, &format};
    return flac_input ? stream_flac_pcm(*flac, path, format, on_pcm_block, &consumer, reader_error)
                      : stream_wav_pcm(path, format, on_pcm_block, &consumer, reader_error);
}

void print_start_block(const EncodeContext& context) {
    print_banner();
    std::printf("\nInput:  %u Hz, %u-bit, %u ch\n", context.format.sample_rate, context.format.bits_per_sample,
                context.format.channels);
    std::printf("Output: ALAC in M4A, 4096-frame packets%s\n", context.fast ? " (fast mode)" : "");
    std::printf("Encoding...\n");
}

}  // namespace

// The run, in order. The first block opens the output as a temporary file
// beside it; a failed run removes that file when the context goes, and a
// file that stood at the output stays as it was.
int run_conversion(const CommandLine& options, const FlacApi* flac) {
    platform::install_staged_output_cleanup();
    reset_profile_counters();
    profile_enabled = options.profile;

    // 1. Check the input.
    const bool flac_input = lower_extension_of(options.input_path) == ".flac";
    if (const std::string refused = check_input(options, flac_input, flac); !refused.empty()) return fail(refused);

    // 2. Set the run up.
    EncodeContext context;
    plan_output(context, options);

    // 3. and 4. Stream the input: open the output on the first block, encode
    // every block into packets. A consumer failure (writer, packetiser,
    // artwork) names itself; otherwise the reader's text.
    std::string reader_error;
    if (!stream_input(options.input_path, flac_input, flac, context, reader_error)) {
        return fail(context.error.empty() ? reader_error : context.error);
    }

    // 5. The last, shorter packet. An input without a single block leaves the
    // packetiser idle: finishing succeeds, the cookie is empty and the writer
    // refuses it, with no output file created.
    if (!context.packetiser->finish(context.error)) return fail(context.error);

    // 6. Write the container: the mdat size, then moov with the magic cookie
    // and the tags; the file is closed here.
    if (!context.writer.finalize(context.packetiser->magic_cookie(), context.error)) return fail(context.error);

    // 7. Report.
    if (!options.quiet) std::printf("Conversion complete.\n");
    if (options.profile) print_profile_report();
    return kExitSuccess;
}

// Steps 3 and 4 in detail: the PCM consumer both readers call.

EncodeContext::EncodeContext() : packetiser(std::make_unique<AlacSession>()) {}

EncodeContext::~EncodeContext() = default;

bool prepare_encoder(EncodeContext& context, const AudioFormat& format) {
    context.format = format;
    if (!m4a_can_hold(context.format, context.error)) return false;
    if (!context.writer.open(context.output_path, context.format, context.tags, context.overwrite,
                             context.error)) {
        return false;
    }
    EncodeContext* self = &context;
    AlacPacketSink sink = [self](const AlacPacket& packet, std::string& error) {
        return m4a_packet_sink(*self, packet, error);
    };
    if (!context.packetiser->initialize(context.format, context.fast, context.error, std::move(sink))) {
        return false;
    }
    context.initialized = true;
    if (!context.quiet) print_start_block(context);
    return true;
}

bool m4a_packet_sink(EncodeContext& context, const AlacPacket& packet, std::string& error) {
    return context.writer.write_packet(packet, error);
}

bool on_pcm_block(PcmConsumerContext* consumer, const std::int32_t* const* channels, std::uint32_t frames) {
    EncodeContext& context = *consumer->context;
    if (!context.initialized && !prepare_encoder(context, *consumer->format)) return false;
    return context.packetiser->push_pcm(channels, frames, context.error);
}

}  // namespace tq

#include "alac/conversion.h"

#include <cstdio>
#include <string>

#include "alac/encode_context.h"
#include "alac/file_names.h"
#include "alac/input/flac_reader.h"
#include "alac/input/wav_reader.h"
#include "alac/profile.h"
#include "alac/program_info.h"
#include "platform/file_identity.h"
#include "platform/flac_library.h"

namespace tq {

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return kExitFailure;
}

}  // namespace

int run_conversion(const CommandLine& options, const FlacApi* flac) {
    reset_profile_counters();
    profile_enabled = options.profile;

    // The extension alone chooses the reader; the content is not probed.
    const bool flac_input = lower_extension_of(options.input_path) == ".flac";
    if (flac_input && !flac_decoder_api_ready(flac)) {
        return fail(std::string("FLAC input support is unavailable. Place ") + platform::kFlacLibraryName +
                    " beside " + alac::kProgramName + ".");
    }

    // Opening the output with --overwrite would truncate the input itself.
    if (platform::same_existing_file(options.input_path, options.output_path)) {
        return fail("input and output must be different files");
    }

    EncodeContext context;
    context.fast = options.fast;
    context.overwrite = options.overwrite;
    context.quiet = options.quiet;
    context.output_path = options.output_path;
    context.tags = options.tags;

    AudioFormat format{};
    PcmConsumerContext consumer{&context, &format};
    std::string reader_error;
    const bool read = flac_input
                          ? stream_flac_pcm(*flac, options.input_path, format, on_pcm_block, &consumer, reader_error)
                          : stream_wav_pcm(options.input_path, format, on_pcm_block, &consumer, reader_error);
    if (!read) {
        return fail(context.error.empty() ? reader_error : context.error);
    }
    if (!context.packetiser->finish(context.error)) return fail(context.error);
    if (!context.writer.finalize(context.packetiser->magic_cookie(), context.error)) return fail(context.error);

    if (!options.quiet) std::printf("Conversion complete.\n");
    if (options.profile) print_profile_report();
    return kExitSuccess;
}

}  // namespace tq

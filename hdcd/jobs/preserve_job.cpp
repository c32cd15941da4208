#include "hdcd/jobs/preserve_job.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "hdcd/convert/cancel.h"
#include "hdcd/cli/path_suffix.h"
#include "hdcd/drivers/driver_block.h"
#include "hdcd/cli/usage.h"
#include "hdcd/jobs/job_steps.h"

namespace tq::hdcd {

namespace {

void print_preserve_header(const PcmSource* source, const PcmSink* sink) {
    print_banner();
    std::puts("\nMode: Preserve HDCD");
    std::printf("Input:  %u Hz, PCM16, stereo %s\n", source->sample_rate, pcm_source_container(source));
    std::printf("Output: %u Hz, PCM16, stereo %s\n", source->sample_rate, pcm_sink_container(sink));
    std::puts("HDCD decoding: Disabled");
    std::puts("PCM preservation: Lossless");
    std::puts("\nConverting...");
    std::fflush(stdout);
}

int copy_open_input(PcmSource* source, const char* output, int output_is_flac, int quiet) {
    std::vector<FLAC__StreamMetadata*> blocks;
    if (output_is_flac) {
        try {
            blocks = flac_output_blocks(source, nullptr);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "Error: out of memory while preparing FLAC metadata.\n");
            return 1;
        }
    }
    PcmSink sink;
    char err[256] = {0};
    if (!pcm_sink_create(&sink, output, output_is_flac, 16, source->sample_rate, source->frame_total, blocks.data(),
                         static_cast<std::uint32_t>(blocks.size()), kDriverBlockFrames, err, sizeof err)) {
        std::fprintf(stderr, "Error: %s\n", err);
        return 1;
    }
    auto* buffer = static_cast<std::int32_t*>(std::malloc(2 * sizeof(std::int32_t) * kDriverBlockFrames));
    if (buffer == nullptr) {
        std::fprintf(stderr, "Error: out of memory.\n");
        pcm_sink_discard(&sink);
        return 1;
    }
    cancel_requested = 0;
    install_sigint_handler();
    if (!quiet) print_preserve_header(source, &sink);

    const JobLoopEnd end =
        run_block_loop(source, &sink, buffer, kDriverBlockFrames, quiet, [](std::int32_t*, int) {});
    std::free(buffer);
    const char* failure = nullptr;
    if (end == kLoopWriteFailed) {
        failure = output_is_flac ? "\nError writing FLAC output.\n" : "\nError writing WAV/RF64 output.\n";
    }
    if (end == kLoopCancelled) failure = "\nCancelled.\n";
    if (end == kLoopInputFailed) {
        failure = source->is_flac ? "Error while decoding FLAC input.\n" : "Error while reading WAV input.\n";
    }
    if (failure == nullptr && !pcm_sink_finish(&sink)) {
        failure = output_is_flac ? "Error finalizing FLAC output.\n" : "Error finalizing WAV/RF64 output.\n";
    }
    if (failure != nullptr) {
        std::fputs(failure, stderr);
        pcm_sink_discard(&sink);
        return 1;
    }
    if (!quiet) {
        std::puts("HDCD signalling samples preserved unchanged.");
        std::puts("\nComplete.");
    }
    return 0;
}

}  // namespace

int preserve_hdcd_copy(const char* input, const char* output, int quiet, int overwrite) {
    const int output_is_flac = has_suffix_nocase(output, ".flac");
    if (!output_is_flac && !has_suffix_nocase(output, ".wav")) {
        std::fprintf(stderr, "Error: --preserve-hdcd output must be .wav or .flac.\n");
        return 1;
    }
    if (!output_may_be_written(output, overwrite)) return 1;
    PcmSource source;
    char err[256] = {0};
    if (!pcm_source_open(&source, input, err, sizeof err)) {
        std::fprintf(stderr, "Error: %s\n", err);
        return 1;
    }
    int result = 1;
    if (source.bits != 16 || source.container_bits != 16) {
        std::fprintf(stderr, "Error: --preserve-hdcd requires stereo PCM16 input.\n");
    } else {
        result = copy_open_input(&source, output, output_is_flac, quiet);
    }
    pcm_source_close(&source);
    return result;
}

}  // namespace tq::hdcd

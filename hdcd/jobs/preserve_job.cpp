/*
 * Copies 16-bit audio between WAVE/RF64 and FLAC without decoding, so the HDCD signalling in the
 * samples is kept. preserve_hdcd_copy checks the output's name and any existing file before
 * opening the input, then refuses anything other than 16 valid bits in 16-bit containers. It
 * passes the open source to run_job with a process step that changes nothing. The header printer
 * names the container the sink actually chose. The source is closed here however the copy ends.
 */
#include "hdcd/jobs/preserve_job.h"

#include <cstdio>

#include "hdcd/convert/cancel.h"
#include "hdcd/cli/path_suffix.h"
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

int copy_open_input(PcmSource* source, const char* output, const OutputStaging& staging,
                    int output_is_flac, int quiet, int overwrite) {
    // Bits 16 sends the samples through unchanged. A null comment means a FLAC input's own blocks,
    // comments included, are kept by flac_output_blocks.
    const JobOutput target = {
        output,
        staging,
        output_is_flac,
        16,
        nullptr,
        output_is_flac ? "\nError writing FLAC output.\n" : "\nError writing WAV/RF64 output.\n",
        output_is_flac ? "Error finalizing FLAC output.\n" : "Error finalizing WAV/RF64 output.\n",
        overwrite,
    };
    // This pass starts its own Ctrl+C watch.
    cancel_requested = 0;
    const int result = run_job(
        source, target, quiet, [source](const PcmSink* sink) { print_preserve_header(source, sink); },
        [](std::int32_t*, int) {});
    if (result == 0 && !quiet) {
        std::puts("HDCD signalling samples preserved unchanged.");
        std::puts("\nComplete.");
    }
    return result;
}

}  // namespace

int preserve_hdcd_copy(const char* input, const char* output, int quiet, int overwrite,
                       const OutputStaging& staging) {
    const int output_is_flac = has_suffix_nocase(output, ".flac");
    // The extension is checked before the existing-output test and the input open, so a wrong name
    // fails without touching any file.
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
    // Both depths must be 16: 16 valid bits in a 24-bit container are refused.
    if (source.bits != 16 || source.container_bits != 16) {
        std::fprintf(stderr, "Error: --preserve-hdcd requires stereo PCM16 input.\n");
    } else {
        result = copy_open_input(&source, output, staging, output_is_flac, quiet, overwrite);
    }
    pcm_source_close(&source);
    return result;
}

}  // namespace tq::hdcd

// The run of a job from an open input to a finished output (included by job_steps.h).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <new>

#include "hdcd/cli/progress.h"
#include "hdcd/convert/cancel.h"
#include "hdcd/drivers/driver_block.h"

namespace tq::hdcd {

namespace job_detail {

enum LoopEnd { kLoopDone, kLoopWriteFailed, kLoopCancelled, kLoopInputFailed, kLoopInputShort, kLoopMd5Mismatch };

template <typename Process>
LoopEnd copy_blocks(PcmSource* source, PcmSink* sink, std::int32_t* buffer, int quiet, Process& process,
                    char* short_input, int short_input_size) {
    std::uint64_t done = 0;
    for (;;) {
        const int got = pcm_source_read(source, buffer, kDriverBlockFrames);
        if (got > 0) {
            process(buffer, got);
            if (!pcm_sink_write(sink, buffer, got)) return kLoopWriteFailed;
            done += static_cast<std::uint64_t>(got);
            if (!quiet) print_progress(done, source->frame_total);
        }
        // Tested after the last block too: a Ctrl+C during the final read counts.
        if (cancel_requested) return kLoopCancelled;
        if (got < kDriverBlockFrames) break;
    }
    if (!quiet) std::fputs("\n", stderr);
    if (pcm_source_failed(source)) return kLoopInputFailed;
    // Part of a track is never taken for the whole of it: an input that ends
    // before its stated length fails, also under --quiet and --eac.
    if (pcm_source_ended_early(source, short_input, short_input_size)) return kLoopInputShort;
    if (pcm_source_md5_mismatch(source)) return kLoopMd5Mismatch;
    return kLoopDone;
}

}  // namespace job_detail

template <typename Header, typename Process>
int run_job(PcmSource* source, const JobOutput& output, int quiet, Header print_header, Process process) {
    std::vector<FLAC__StreamMetadata*> blocks;
    if (output.is_flac) {
        try {
            blocks = flac_output_blocks(source, output.comment);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "Error: out of memory while preparing FLAC metadata.\n");
            return 1;
        }
    }
    PcmSink sink;
    char err[256] = {0};
    if (!pcm_sink_create(&sink, output.path, output.staging, output.is_flac, output.bits, source->sample_rate,
                         source->frame_total, blocks.data(), static_cast<std::uint32_t>(blocks.size()),
                         kDriverBlockFrames, output.overwrite, err, sizeof err)) {
        std::fprintf(stderr, "Error: %s\n", err);
        return 1;
    }
    auto* buffer = static_cast<std::int32_t*>(std::malloc(2 * sizeof(std::int32_t) * kDriverBlockFrames));
    if (buffer == nullptr) {
        std::fprintf(stderr, "Error: out of memory.\n");
        pcm_sink_discard(&sink);
        return 1;
    }
    install_cancel_handlers();
    if (!quiet) print_header(&sink);

    char short_input[256] = {0};
    const job_detail::LoopEnd end =
        job_detail::copy_blocks(source, &sink, buffer, quiet, process, short_input, sizeof short_input);
    std::free(buffer);
    const char* failure = nullptr;
    if (end == job_detail::kLoopWriteFailed) failure = output.write_failure;
    if (end == job_detail::kLoopCancelled) failure = "\nCancelled.\n";
    if (end == job_detail::kLoopInputFailed) {
        failure = source->is_flac ? "Error while decoding FLAC input.\n" : "Error while reading WAV input.\n";
    }
    char short_line[272] = {0};
    if (end == job_detail::kLoopInputShort) {
        std::snprintf(short_line, sizeof short_line, "Error: %s\n", short_input);
        failure = short_line;
    }
    if (end == job_detail::kLoopMd5Mismatch) failure = "Error: FLAC input does not match its MD5 signature.\n";
    if (failure == nullptr && !pcm_sink_finish(&sink)) {
        failure = sink.move_failed ? "Error: could not put the output in place.\n" : output.finish_failure;
    }
    if (failure != nullptr) {
        print_sink_failure(&sink, failure);
        pcm_sink_discard(&sink);
        return 1;
    }
    return 0;
}

}  // namespace tq::hdcd

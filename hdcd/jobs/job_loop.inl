// The block loop of the jobs (included by job_steps.h).
#pragma once

#include <cstdio>

#include "hdcd/convert/cancel.h"
#include "hdcd/cli/progress.h"

namespace tq::hdcd {

template <typename Process>
JobLoopEnd run_block_loop(PcmSource* source, PcmSink* sink, std::int32_t* buffer, int block_frames, int quiet,
                          Process process) {
    std::uint64_t done = 0;
    for (;;) {
        const int got = pcm_source_read(source, buffer, block_frames);
        if (got > 0) {
            process(buffer, got);
            if (!pcm_sink_write(sink, buffer, got)) return kLoopWriteFailed;
            done += static_cast<std::uint64_t>(got);
            if (!quiet) print_progress(done, source->frame_total);
        }
        if (cancel_requested) return kLoopCancelled;
        if (got < block_frames) break;
    }
    if (!quiet) std::fputs("\n", stderr);
    return pcm_source_failed(source) ? kLoopInputFailed : kLoopDone;
}

}  // namespace tq::hdcd

// Steps the decode and preserve jobs share: the existing-output check, the
// block loop with progress and Ctrl+C, and the FLAC metadata list.
#pragma once

#include <cstdint>
#include <vector>

#include "hdcd/jobs/pcm_sink.h"
#include "hdcd/jobs/pcm_source.h"

namespace tq::hdcd {

// Without overwrite, an output that opens for reading stops the job:
// prints the message and returns 0.
int output_may_be_written(const char* output, int overwrite);

// Why a block loop stopped.
enum JobLoopEnd { kLoopDone = 0, kLoopWriteFailed = 1, kLoopCancelled = 2, kLoopInputFailed = 3 };

// Reads every block, hands it to `process` (which may rewrite it in place),
// writes it, draws progress unless quiet and tests Ctrl+C after each block
// and once more at the end. Ends the progress line unless quiet when the
// input is exhausted.
template <typename Process>
JobLoopEnd run_block_loop(PcmSource* source, PcmSink* sink, std::int32_t* buffer, int block_frames, int quiet,
                          Process process);

// The metadata blocks of a FLAC output from a FLAC input: the input's kept
// blocks in order; with a tag comment, the input's comments left out and
// the comment last. The pointers are borrowed.
std::vector<FLAC__StreamMetadata*> flac_output_blocks(const PcmSource* source, FLAC__StreamMetadata* comment);

}  // namespace tq::hdcd

#include "hdcd/jobs/job_loop.inl"

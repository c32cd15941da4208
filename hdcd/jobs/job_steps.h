// Steps the decode and preserve jobs share: the existing-output check, the
// FLAC metadata list, and the run from an open input to a finished output.
#pragma once

#include <cstdint>
#include <vector>

#include "hdcd/jobs/pcm_sink.h"
#include "hdcd/jobs/pcm_source.h"

namespace tq::hdcd {

// Without overwrite, an output that opens for reading stops the job:
// prints the message and returns 0.
int output_may_be_written(const char* output, int overwrite);
// Prints a job's failure text; a text ending in ".\n" takes the sink's
// reason before its period when one is known ("Error writing output: No
// space left on device."). A sink that found a file made at its path
// meanwhile prints the "output file exists" refusal instead.
void print_sink_failure(const PcmSink* sink, const char* text);

// The metadata blocks of a FLAC output: a FLAC input's kept blocks in order;
// with a tag comment, the input's comments left out and the comment last.
// The pointers are borrowed.
std::vector<FLAC__StreamMetadata*> flac_output_blocks(const PcmSource* source, FLAC__StreamMetadata* comment);

// What a job writes and says.
struct JobOutput {
    const char* path;
    OutputStaging staging;
    int is_flac;
    int bits;                       // 16 (samples copied) or 24 (decoded values)
    FLAC__StreamMetadata* comment;  // FLAC output only; may be null
    const char* write_failure;
    const char* finish_failure;
    int overwrite;                  // 0: the finish never replaces a file
};

// Creates the output, then every block: `process` (which may rewrite it in
// place), write, progress unless quiet, and the Ctrl+C test (once more after
// the last block). `print_header` runs once the output exists, unless quiet.
// On any failure prints the message, removes the output the job created and
// returns 1; returns 0 once the output is finished.
template <typename Header, typename Process>
int run_job(PcmSource* source, const JobOutput& output, int quiet, Header print_header, Process process);

}  // namespace tq::hdcd

#include "hdcd/jobs/job_run.inl"

// One job's output: 16-bit or 24-bit stereo WAVE/RF64, or FLAC. A regular
// output is written to a temporary file beside it and moved over the path
// only once finished; a failed job removes that file and leaves the path as
// it was. A FIFO or a device is written in place.
#pragma once

#include <cstdint>

#include "hdcd/flac/flac_writer.h"
#include "hdcd/wav/wav_writer.h"
#include "platform/staged_output.h"

namespace tq::hdcd {

// How a job's output is staged.
struct OutputStaging {
    platform::TemporaryName temporary_name;  // the names tried for the temporary file beside the output
    // The output is the input itself (--eac in place): it is written through
    // a temporary file or not at all, never in place over the audio being read.
    int replaces_input;
};

struct PcmSink {
    int is_flac;
    int bits;             // 16: samples are 16-bit values; 24: decoded 32-bit values (unity x * 2^15)
    WavWriter wav;
    FlacWriter flac;
    std::int16_t* narrow;   // 16-bit WAVE: the block as int16
    std::int32_t* shifted;  // 24-bit FLAC: the block moved down to 24 bits
    int block_frames;
    platform::StagedOutput* staged;  // what the writer writes; null once finished or discarded
    int move_failed;                 // written whole, but not moved over the output
    char reason[128];                // the system's reason of a failed write or finish; empty when unknown
    int found_existing;              // the finish found a file made at the path meanwhile (and left it)
};

// Creates the output. Non-zero on success; else the writer's message in err
// (a failed create says "Unable to create output file: <the system's
// reason>.", a failed allocation "out of memory"; an output replacing the
// input that gets no temporary file, "could not create a safe EAC temporary
// output path: <why>.") and nothing left behind that the job made. Without
// `overwrite` the finish never replaces a file. A sink that was created
// must be finished or discarded.
int pcm_sink_create(PcmSink* sink, const char* path, const OutputStaging& staging, int is_flac,
                    int bits, std::uint32_t sample_rate, std::uint64_t frames_expected, FLAC__StreamMetadata** blocks,
                    std::uint32_t block_count, int block_frames, int overwrite, char* err, int err_size);
// 1 when every frame was written; else the reason in sink->reason.
int pcm_sink_write(PcmSink* sink, const std::int32_t* samples, int frames);
// Finalises and closes (moving a staged output over the path); 1 on
// success, else the reason in sink->reason (with move_failed set when the
// output was written but could not be moved into place, or found_existing
// set). The
// sink's buffers are freed.
int pcm_sink_finish(PcmSink* sink);
// After a failure: closes the output and removes the temporary file.
void pcm_sink_discard(PcmSink* sink);
// "FLAC", "RF64" or "WAV": the layout the writer chose.
const char* pcm_sink_container(const PcmSink* sink);

}  // namespace tq::hdcd

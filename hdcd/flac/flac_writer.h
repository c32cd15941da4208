// FLAC output through libFLAC's encoder (level 5, verify on): interleaved
// int32 samples, right-aligned at the stream's depth.
#pragma once

#include <cstdint>

#include "hdcd/flac/flac_api.h"

namespace tq::hdcd {

struct FlacWriter {
    FLAC__StreamEncoder* encoder;
    uint32_t sample_rate;
    uint32_t bits_per_sample;
    uint32_t channels;
    uint64_t total_samples;  // the estimate given at creation
    int failed;              // latched by a failed write
    int fd;                  // the output's descriptor (not owned), for the size check after finishing
    uint64_t bytes_written;  // as libFLAC reports after each frame
    int error_number;        // the system's reason of the first failure; 0 when none is known
};

// Writes through a duplicate of the open descriptor `fd`, from the file's
// start. The blocks stay owned by the caller and must outlive the writer.
int flac_writer_create(FlacWriter* writer, int fd, uint32_t sample_rate, uint32_t bits, uint32_t channels,
                       uint64_t total_samples, FLAC__StreamMetadata** blocks, uint32_t block_count, char* err,
                       int err_size);
// `frames` on success, 0 on failure (and after any earlier failure).
int flac_writer_write(FlacWriter* writer, const int32_t* interleaved, int frames);
// Finishes (writing the last frame and the final STREAMINFO) and deletes the
// encoder; 1 only when finishing succeeded, no write failed and the file on
// disk holds every byte libFLAC wrote. A null writer gives 1.
int flac_writer_finish(FlacWriter* writer);

}  // namespace tq::hdcd

/*
 * Encodes interleaved int32 samples to FLAC with libFLAC, through a stdio stream opened on a
 * descriptor the caller supplies. flac_writer_create configures the encoder's layout, compression
 * level, verification and sample estimate, attaches the caller's metadata blocks and initializes
 * the encoder; any failing step deletes the encoder and returns 0 with a message.
 * flac_writer_write feeds samples and latches the first failure with its errno. flac_writer_finish
 * finishes and deletes the encoder, then checks the file's size against the byte count the
 * progress callback kept. Calls go create, any number of writes, then finish.
 */
#include "hdcd/flac/flac_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/descriptor_stream.h"

namespace tq::hdcd {

namespace {

// The count is cumulative, so keeping the latest report gives the total bytes libFLAC has written.
void progress_callback(const FLAC__StreamEncoder*, FLAC__uint64 bytes_written, FLAC__uint64, uint32_t, uint32_t,
                       void* client_data) {
    static_cast<FlacWriter*>(client_data)->bytes_written = bytes_written;
}

void discard_encoder(FlacWriter* w) {
    const FlacApi& api = flac_api();
    api.stream_encoder_finish(w->encoder);
    api.stream_encoder_delete(w->encoder);
    // With the encoder null, a later flac_writer_finish only reports the `failed` flag and deletes
    // nothing.
    w->encoder = nullptr;
}

// libFLAC closes its file without telling whether the last buffered bytes
// reached it; a regular file shorter than what was written lost them.
int file_holds_written_bytes(const FlacWriter* w) {
    struct stat st {};
    if (fstat(w->fd, &st) != 0) return 0;
    // A pipe or device has no size to compare, so the check passes for anything that is not a
    // regular file.
    if (!S_ISREG(st.st_mode)) return 1;
    // For example, 5000 bytes reported but only 4096 on disk gives 0.
    return static_cast<uint64_t>(st.st_size) >= w->bytes_written;
}

void note_failure(FlacWriter* w) {
    w->failed = 1;
    // Only the first errno is kept. The callers clear errno before the libFLAC call, so a failure
    // without a system error leaves 0 here for a later failure to fill.
    if (w->error_number == 0) w->error_number = errno;
}

}  // namespace

int flac_writer_create(FlacWriter* w, int fd, uint32_t sample_rate, uint32_t bits, uint32_t channels,
                       uint64_t total_samples, FLAC__StreamMetadata** blocks, uint32_t block_count, char* err,
                       int err_size) {
    // Starts with `failed`, `error_number` and `bytes_written` at 0 and the encoder null,
    // whichever way creation ends.
    std::memset(w, 0, sizeof *w);
    if (!flac_library_load()) {
        std::snprintf(err, static_cast<size_t>(err_size), "%s", flac_library_error());
        return 0;
    }
    const FlacApi& api = flac_api();
    w->encoder = api.stream_encoder_new();
    if (w->encoder == nullptr) {
        std::snprintf(err, static_cast<size_t>(err_size), "Unable to allocate FLAC encoder.");
        return 0;
    }
    w->sample_rate = sample_rate;
    w->bits_per_sample = bits;
    w->channels = channels;
    w->total_samples = total_samples;
    w->fd = fd;

    // The chain stops at the first setter that refuses, and the same message covers all six.
    const bool configured = api.stream_encoder_set_channels(w->encoder, channels) &&
                            api.stream_encoder_set_bits_per_sample(w->encoder, bits) &&
                            api.stream_encoder_set_sample_rate(w->encoder, sample_rate) &&
                            api.stream_encoder_set_compression_level(w->encoder, 5) &&
                            api.stream_encoder_set_verify(w->encoder, true) &&
                            api.stream_encoder_set_total_samples_estimate(w->encoder, total_samples);
    if (!configured) {
        std::snprintf(err, static_cast<size_t>(err_size), "Unable to configure FLAC encoder.");
        discard_encoder(w);
        return 0;
    }
    if (block_count > 0 && !api.stream_encoder_set_metadata(w->encoder, blocks, block_count)) {
        std::snprintf(err, static_cast<size_t>(err_size), "Unable to attach FLAC metadata.");
        discard_encoder(w);
        return 0;
    }
    std::FILE* file = platform::open_stdio_on(fd, "wb");
    if (file == nullptr) {
        std::snprintf(err, static_cast<size_t>(err_size), "Unable to create output file: %s.", std::strerror(errno));
        discard_encoder(w);
        return 0;
    }
    // libFLAC owns the file from here and closes it when finishing.
    const FLAC__StreamEncoderInitStatus status = api.stream_encoder_init_FILE(w->encoder, file, progress_callback, w);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        std::snprintf(err, static_cast<size_t>(err_size), "Unable to initialize FLAC encoder (status %d).",
                      static_cast<int>(status));
        discard_encoder(w);
        return 0;
    }
    return 1;
}

int flac_writer_write(FlacWriter* w, const int32_t* interleaved, int frames) {
    if (w->encoder == nullptr || w->failed) return 0;
    // Cleared so that note_failure records only an errno raised by this call.
    errno = 0;
    if (!flac_api().stream_encoder_process_interleaved(w->encoder, interleaved, static_cast<uint32_t>(frames))) {
        note_failure(w);
        return 0;
    }
    return frames;
}

int flac_writer_finish(FlacWriter* w) {
    if (w == nullptr) return 1;
    if (w->encoder == nullptr) return !w->failed;
    const FlacApi& api = flac_api();
    errno = 0;
    // A finish entry missing from the API table counts as a successful finish.
    const bool finished = api.stream_encoder_finish == nullptr || api.stream_encoder_finish(w->encoder);
    if (!finished) note_failure(w);
    api.stream_encoder_delete(w->encoder);
    w->encoder = nullptr;
    // The size check runs only when nothing has failed yet, so it never hides an earlier reason.
    if (!w->failed && !file_holds_written_bytes(w)) note_failure(w);
    return !w->failed;
}

}  // namespace tq::hdcd

/*
 * Wraps one job's output from creation to finish. Create picks a WAVE or FLAC writer over a staged
 * file and allocates at most one conversion buffer, for block_frames stereo frames. Each write
 * turns a block of int32 samples into the form that writer takes. Finish closes the writer and
 * commits the staged file, while discard closes and deletes it. A writer failure records the
 * system's reason only if none is set yet, and a failed commit overwrites it with the commit's own
 * message.
 */
#include "hdcd/jobs/pcm_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tq::hdcd {

namespace {

// Nulling the pointers makes a second close_writer, as in a discard after a failed finish,
// harmless for the buffers.
void free_buffers(PcmSink* s) {
    std::free(s->narrow);
    std::free(s->shifted);
    s->narrow = nullptr;
    s->shifted = nullptr;
}

// Finalises and closes the writer; 1 when the file is complete.
int close_writer(PcmSink* s) {
    free_buffers(s);
    return s->is_flac ? flac_writer_finish(&s->flac) : wav_writer_finalize(&s->wav);
}

// Keeps the writer's reason for a failure, when it knows one.
int failed_with_writer_reason(PcmSink* s) {
    const int error = s->is_flac ? s->flac.error_number : s->wav.error_number;
    // An error number of 0 leaves reason empty, so print_sink_failure falls back to the plain
    // failure text.
    if (error != 0 && s->reason[0] == '\0') std::snprintf(s->reason, sizeof s->reason, "%s", std::strerror(error));
    // Always 0, so callers can return this directly as their failure result.
    return 0;
}

}  // namespace

int pcm_sink_create(PcmSink* s, const char* path, const OutputStaging& staging, int is_flac,
                    int bits, std::uint32_t sample_rate, std::uint64_t frames_expected, FLAC__StreamMetadata** blocks,
                    std::uint32_t block_count, int block_frames, int overwrite, char* err, int err_size) {
    // Zeroing first leaves staged and both buffers null and reason empty, which every early-return
    // path below relies on.
    std::memset(s, 0, sizeof *s);
    s->is_flac = is_flac;
    s->bits = bits;
    s->block_frames = block_frames;
    // A WAVE header that cannot hold the format is refused before anything is created.
    if (!is_flac && !wav_writer_format_fits(sample_rate, 2, static_cast<std::uint16_t>(bits), err, err_size)) return 0;
    // The overwrite flag is turned into the staged output's policy for an existing file at the
    // path.
    s->staged = new platform::StagedOutput(
        path, staging.temporary_name, overwrite ? platform::ExistingOutput::replace : platform::ExistingOutput::keep);
    // An output that is the input itself may never be written in place, only through a temporary
    // file.
    const bool opened = s->staged->open(staging.replaces_input ? platform::InPlaceWrite::refused
                                                               : platform::InPlaceWrite::allowed);
    if (!opened) {
        if (staging.replaces_input) {
            std::snprintf(err, static_cast<std::size_t>(err_size),
                          "could not create a safe EAC temporary output path: %s.", s->staged->reason().c_str());
        } else {
            std::snprintf(err, static_cast<std::size_t>(err_size), "Unable to create output file: %s.",
                          s->staged->reason().c_str());
        }
        pcm_sink_discard(s);
        return 0;
    }
    // The writers need a file that can be rewritten, so a pipe or device that opened is rejected
    // here and removed by discard.
    if (!s->staged->seeks()) {
        std::snprintf(err, static_cast<std::size_t>(err_size),
                      "Output is not seekable; %s output needs a file that can be rewritten.",
                      is_flac ? "FLAC" : "WAVE");
        pcm_sink_discard(s);
        return 0;
    }
    const int written = s->staged->descriptor();
    int created = 0;
    if (is_flac) {
        created = flac_writer_create(&s->flac, written, sample_rate, static_cast<std::uint32_t>(bits), 2,
                                     frames_expected, blocks, block_count, err, err_size);
    } else if (bits == 16) {
        created = wav_writer_create16(&s->wav, written, sample_rate, 2, frames_expected, err, err_size);
    } else {
        created = wav_writer_create24(&s->wav, written, sample_rate, 2, frames_expected, err, err_size);
    }
    if (!created) {
        pcm_sink_discard(s);
        return 0;
    }
    // Two channels per frame: block_frames of 1024 gives 2048 samples, which is 8192 bytes in the
    // int32 buffer.
    const std::size_t samples = 2 * static_cast<std::size_t>(block_frames);
    // Only 24-bit FLAC and 16-bit WAVE convert the block. 16-bit FLAC and 24-bit WAVE hand the
    // int32 samples straight to their writer.
    if (is_flac && bits == 24) s->shifted = static_cast<std::int32_t*>(std::malloc(samples * sizeof(std::int32_t)));
    if (!is_flac && bits == 16) s->narrow = static_cast<std::int16_t*>(std::malloc(samples * sizeof(std::int16_t)));
    if ((is_flac && bits == 24 && s->shifted == nullptr) || (!is_flac && bits == 16 && s->narrow == nullptr)) {
        std::snprintf(err, static_cast<std::size_t>(err_size), "out of memory.");
        pcm_sink_discard(s);
        return 0;
    }
    return 1;
}

int pcm_sink_write(PcmSink* s, const std::int32_t* samples, int frames) {
    const std::size_t count = 2 * static_cast<std::size_t>(frames);
    int written = 0;
    if (s->is_flac) {
        // 16-bit FLAC takes the int32 values as they are. 24-bit drops the low 8 bits, e.g.
        // 0x01234500 becomes 0x012345.
        if (s->bits == 16) {
            written = flac_writer_write(&s->flac, samples, frames);
        } else {
            // Decoded values carry 24 significant bits above 8 low bits.
            for (std::size_t i = 0; i < count; ++i) s->shifted[i] = samples[i] >> 8;
            written = flac_writer_write(&s->flac, s->shifted, frames);
        }
    } else if (s->bits == 16) {
        // The cast keeps the low 16 bits; a 16-bit sink is fed values that already fit.
        for (std::size_t i = 0; i < count; ++i) s->narrow[i] = static_cast<std::int16_t>(samples[i]);
        written = wav_writer_write16(&s->wav, s->narrow, frames);
    } else {
        written = wav_writer_write24(&s->wav, samples, frames);
    }
    // A short write counts as a failure just as an error does.
    return written == frames ? 1 : failed_with_writer_reason(s);
}

int pcm_sink_finish(PcmSink* s) {
    // A failed close leaves the staged output in place for discard to remove.
    if (!close_writer(s)) return failed_with_writer_reason(s);
    std::string error;
    if (!s->staged->commit(&error)) {
        // found_existing lets print_sink_failure show the existing-output refusal instead of a
        // generic error.
        s->found_existing = s->staged->found_existing_output() ? 1 : 0;
        s->move_failed = 1;
        std::snprintf(s->reason, sizeof s->reason, "%s", error.c_str());
        return 0;
    }
    // With staged null, a later discard deletes nothing, so the committed output stays.
    delete s->staged;
    s->staged = nullptr;
    return 1;
}

void pcm_sink_discard(PcmSink* s) {
    // The writer is closed before the staged output that owns its descriptor is deleted.
    close_writer(s);
    delete s->staged;  // removes the temporary file
    s->staged = nullptr;
}

const char* pcm_sink_container(const PcmSink* s) {
    if (s->is_flac) return "FLAC";
    // The WAVE writer chooses RF64 itself, for example when the announced size does not fit RIFF.
    return s->wav.is_rf64 ? "RF64" : "WAV";
}

}  // namespace tq::hdcd

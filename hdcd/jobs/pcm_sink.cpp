#include "hdcd/jobs/pcm_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hdcd/drivers/remove_output.h"
#include "platform/file_identity.h"
#include "platform/file_replace.h"

namespace tq::hdcd {

namespace {

void free_buffers(PcmSink* s) {
    std::free(s->narrow);
    std::free(s->shifted);
    s->narrow = nullptr;
    s->shifted = nullptr;
}

// For a writable regular file at the path: a fresh temporary file beside it,
// with the file's permissions, into s->staged. Anything else at the path (a
// device, a pipe, a link, a file that may not be written), or no room for a
// new file beside it: written directly.
void stage_over_existing_file(PcmSink* s) {
    s->staged[0] = '\0';
    struct stat existing {};
    if (lstat(s->path, &existing) != 0 || !S_ISREG(existing.st_mode) || access(s->path, W_OK) != 0) return;
    const int length = std::snprintf(s->staged, sizeof s->staged, "%s.tq-hdcd-XXXXXX", s->path);
    if (length < 0 || length >= static_cast<int>(sizeof s->staged)) {
        s->staged[0] = '\0';
        return;
    }
    const int fd = mkstemp(s->staged);
    if (fd < 0) {
        s->staged[0] = '\0';
        return;
    }
    const bool ok = fchmod(fd, existing.st_mode & 07777) == 0;
    close(fd);
    if (!ok) {
        std::remove(s->staged);
        s->staged[0] = '\0';
    }
}

// Finalises and closes the writer; 1 when the file is complete.
int close_writer(PcmSink* s) {
    free_buffers(s);
    return s->is_flac ? flac_writer_finish(&s->flac) : wav_writer_finalize(&s->wav);
}

}  // namespace

int pcm_sink_create(PcmSink* s, const char* path, int is_flac, int bits, std::uint32_t sample_rate,
                    std::uint64_t frames_expected, FLAC__StreamMetadata** blocks, std::uint32_t block_count,
                    int block_frames, char* err, int err_size) {
    std::memset(s, 0, sizeof *s);
    s->is_flac = is_flac;
    s->bits = bits;
    s->block_frames = block_frames;
    std::snprintf(s->path, sizeof s->path, "%s", path);
    s->existed_before = platform::path_entry_exists(path);
    stage_over_existing_file(s);
    const char* written = s->staged[0] != '\0' ? s->staged : path;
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
    const std::size_t samples = 2 * static_cast<std::size_t>(block_frames);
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
    if (s->is_flac) {
        if (s->bits == 16) return flac_writer_write(&s->flac, samples, frames) == frames;
        // Decoded values carry 24 significant bits above 8 low bits.
        for (std::size_t i = 0; i < count; ++i) s->shifted[i] = samples[i] >> 8;
        return flac_writer_write(&s->flac, s->shifted, frames) == frames;
    }
    if (s->bits == 16) {
        for (std::size_t i = 0; i < count; ++i) s->narrow[i] = static_cast<std::int16_t>(samples[i]);
        return wav_writer_write16(&s->wav, s->narrow, frames) == frames;
    }
    return wav_writer_write24(&s->wav, samples, frames) == frames;
}

int pcm_sink_finish(PcmSink* s) {
    if (!close_writer(s)) return 0;
    if (s->staged[0] == '\0') return 1;
    std::string error;
    if (!platform::replace_file(s->staged, s->path, &error)) return 0;
    s->staged[0] = '\0';
    return 1;
}

void pcm_sink_discard(PcmSink* s) {
    close_writer(s);
    if (s->staged[0] != '\0') {
        std::remove(s->staged);
        s->staged[0] = '\0';
    } else if (!s->existed_before) {
        remove_output_file(s->path);
    }
}

const char* pcm_sink_container(const PcmSink* s) {
    if (s->is_flac) return "FLAC";
    return s->wav.is_rf64 ? "RF64" : "WAV";
}

}  // namespace tq::hdcd

/*
 * Opens one job's input through the reader its name selects and copies rate, depth and length into
 * shared fields, so jobs need not know the container. Reads must follow a successful open; each
 * one adds the frames delivered to frames_read. Once reading comes back short, pcm_source_failed
 * tells a decoding failure from an end. pcm_source_ended_early then tells a truncated file from a
 * complete one.
 */
#include "hdcd/jobs/pcm_source.h"

#include <cstdio>
#include <cstring>

#include "hdcd/cli/path_suffix.h"

namespace tq::hdcd {

int pcm_source_open(PcmSource* s, const char* path, char* err, int err_size) {
    std::memset(s, 0, sizeof *s);
    // Any name not ending in .flac, whatever its case, is read as WAVE/RF64.
    s->is_flac = has_suffix_nocase(path, ".flac");
    if (s->is_flac) {
        if (!flac_reader_open(&s->flac, path, err, err_size)) return 0;
        s->sample_rate = s->flac.sample_rate;
        s->bits = s->flac.bits_per_sample;
        s->container_bits = s->flac.bits_per_sample;
        s->frame_total = s->flac.total_samples;
        return 1;
    }
    if (!wav_reader_open(&s->wav, path, err, err_size)) return 0;
    s->sample_rate = s->wav.sample_rate;
    s->bits = s->wav.valid_bits;
    s->container_bits = s->wav.container_bits;
    s->frame_total = wav_reader_frame_total(&s->wav);
    return 1;
}

int pcm_source_read(PcmSource* s, std::int32_t* out, int frames) {
    const int got =
        s->is_flac ? flac_reader_read_frames(&s->flac, out, frames) : wav_reader_read_frames(&s->wav, out, frames);
    // Zero or negative results leave the running count unchanged.
    if (got > 0) s->frames_read += static_cast<std::uint64_t>(got);
    return got;
}

int pcm_source_failed(const PcmSource* s) { return s->is_flac ? s->flac.failed : s->wav.read_failed; }

int pcm_source_md5_mismatch(const PcmSource* s) { return s->is_flac ? s->flac.md5_mismatch : 0; }

int pcm_source_ended_early(const PcmSource* s, char* err, int err_size) {
    if (s->is_flac) {
        const std::uint64_t total = s->flac.total_samples;
        // A total of 0 means STREAMINFO states no length. With total 441000 and 220500 read, the
        // message reports 220500 frames missing.
        if (total == 0 || s->frames_read >= total) return 0;
        std::snprintf(err, static_cast<std::size_t>(err_size),
                      "FLAC input ends before its stated length (%llu sample frames missing).",
                      static_cast<unsigned long long>(total - s->frames_read));
        return 1;
    }
    // For WAVE the shortfall is counted in bytes of the data chunk, not in frames.
    const std::uint64_t missing = wav_reader_missing_bytes(&s->wav);
    if (missing == 0) return 0;
    std::snprintf(err, static_cast<std::size_t>(err_size),
                  "WAV input ends before its stated data size (%llu bytes missing).",
                  static_cast<unsigned long long>(missing));
    return 1;
}

const char* pcm_source_container(const PcmSource* s) {
    if (s->is_flac) return "FLAC";
    return s->wav.is_rf64 ? "RF64" : "WAV";
}

void pcm_source_close(PcmSource* s) {
    if (s->is_flac) {
        flac_reader_close(&s->flac);
    } else {
        wav_reader_close(&s->wav);
    }
}

}  // namespace tq::hdcd

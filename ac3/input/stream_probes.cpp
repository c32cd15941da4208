/*
 * Answers, for a path, whether a streaming reader can take the file, by opening a WavStreamReader
 * on it and testing its rate, channel count and layout. An extension other than .wav/.wave/.rf64,
 * or any std::exception from the reader's constructor, becomes a false answer rather than an
 * error.
 */
#include "ac3/input/stream_probes.h"

#include <exception>
#include <memory>

#include "ac3/input/input_dispatch.h"
#include "ac3/input/pcm_audio.h"
#include "ac3/input/wav_stream_reader.h"

namespace tq::ac3 {

namespace {

// Compares the lowercased extension, so "st.WAV" passes; the file's content is not looked at here.
bool has_wave_extension(const std::string& path) {
    const std::string ext = lowercase_extension(path);
    return ext == ".wav" || ext == ".wave" || ext == ".rf64";
}

// The reader for a probe, or null when the header cannot be read.
std::unique_ptr<WavStreamReader> probe_reader(const std::string& path) {
    // Checked before opening, so a FLAC-named file is refused without being read even when its
    // bytes are WAVE.
    if (!has_wave_extension(path)) return nullptr;
    try {
        return std::make_unique<WavStreamReader>(path);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

bool is_streaming_rate(std::uint32_t rate) {
    switch (rate) {
        case 44100:
        case 48000:
        case 88200:
        case 96000:
        case 176400:
        case 192000: return true;
        default: return false;
    }
}

// The outputs are written before the checks, so a refused 32000 Hz file still reports its rate;
// they stay untouched only when no reader could be made.
bool can_stream_matrix(const std::string& path, std::uint32_t& rate, std::uint64_t& frames) {
    const auto reader = probe_reader(path);
    if (!reader) return false;
    rate = reader->sample_rate();
    frames = reader->total_frames();
    return is_streaming_rate(rate) && reader->channels() == 2 && reader->layout() == kLayoutStereo;
}

bool can_stream_multichannel(const std::string& path, std::uint32_t& rate, std::uint32_t& channels,
                             std::uint32_t& layout, std::uint64_t& frames) {
    const auto reader = probe_reader(path);
    if (!reader) return false;
    rate = reader->sample_rate();
    channels = reader->channels();
    layout = reader->layout();
    frames = reader->total_frames();
    if (!is_streaming_rate(rate)) return false;
    // Each channel count must come with its own layout: six channels whose mask gives no known
    // layout answer false.
    return (channels == 1 && layout == kLayoutMono) || (channels == 2 && layout == kLayoutStereo) ||
           (channels == 6 && layout == kLayout51) || (channels == 8 && layout == kLayout71);
}

}  // namespace tq::ac3

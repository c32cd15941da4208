/*
 * Converts a whole buffer to 48 kHz according to its rate: 48 kHz passes through, 192 kHz is
 * halved to 96 kHz before the polyphase step, the other supported rates go straight to the
 * polyphase resampler, and any other rate throws. frames_at_48k gives the output length along the
 * same route.
 */
#include "ac3/preprocess/resample_to_48k.h"

#include <stdexcept>
#include <utility>

#include "ac3/preprocess/halfband_decimator.h"
#include "ac3/preprocess/polyphase_resampler.h"

namespace tq::ac3 {

bool is_supported_input_rate(std::uint32_t rate) {
    switch (rate) {
        case 44100:
        case 48000:
        case 88200:
        case 96000:
        case 176400:
        case 192000:
            return true;
        default:
            return false;
    }
}

std::uint64_t frames_at_48k(std::uint32_t rate, std::uint64_t frames) {
    switch (rate) {
        case 48000:
            return frames;
        case 192000:
            // Two halving counts, one for each stage of the 192 kHz route, so the rounding follows
            // both stages.
            return converted_frame_count(converted_frame_count(frames, {1, 2}), {1, 2});
        default:
            return converted_frame_count(frames, rational_ratio(rate, kCoreRate));
    }
}

PcmAudio decimate_by_2(const PcmAudio& audio) {
    PcmAudio out;
    // The shift halves the rate: 192000 becomes 96000.
    out.sample_rate = audio.sample_rate >> 1;
    out.channels = audio.channels;
    out.layout = audio.layout;
    out.samples = decimate_samples_by_2(audio.samples, audio.channels);
    return out;
}

PcmAudio resample_polyphase(const PcmAudio& audio, std::uint32_t target_rate) {
    PcmAudio out;
    out.sample_rate = target_rate;
    out.channels = audio.channels;
    out.layout = audio.layout;
    out.samples = resample_samples_polyphase(audio.samples, audio.channels, audio.sample_rate, target_rate);
    return out;
}

PcmAudio resample_to_48k(PcmAudio audio) {
    switch (audio.sample_rate) {
        case 48000:
            return audio;
        case 192000: {
            PcmAudio half = decimate_by_2(audio);
            // Swapping with an empty vector frees the 192 kHz samples before the polyphase stage
            // builds its output.
            std::vector<float>().swap(audio.samples);
            return resample_polyphase(half, kCoreRate);
        }
        case 96000:
        case 44100:
        case 88200:
        case 176400:
            return resample_polyphase(audio, kCoreRate);
        default:
            throw std::runtime_error(kSupportedRatesMessage);
    }
}

}  // namespace tq::ac3

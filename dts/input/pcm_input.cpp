/*
 * Builds the input descriptor in one of two ways: from a WAVE header, or from the user's raw
 * settings plus the file's byte size. For raw input, probe_input measures the stream by seeking to
 * its end, validates through make_raw_pcm_info and then positions the stream at byte 0, where raw
 * PCM begins. The remaining helpers name the input kind for reports and pick FLAC input by file
 * suffix.
 */
#include "dts/input/pcm_input.h"

#include <cctype>
#include <stdexcept>

#include "dts/input/pcm_format.h"
#include "dts/input/wave_header.h"

namespace tq::dts {

PcmInputInfo probe_input(std::istream& in, const std::optional<RawPcmSettings>& raw) {
    if (!raw) return parse_wave_header(in);

    const std::istream::pos_type start = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) throw std::runtime_error("cannot determine input size");
    // A failed or end-of-file flag from the end seek would make the restoring seek fail, so the
    // flags are dropped first.
    in.clear();
    in.seekg(start);

    PcmInputInfo info = make_raw_pcm_info(static_cast<std::uint64_t>(end), *raw);
    in.clear();
    // Raw data always begins at byte 0, whatever position the stream held before probing.
    in.seekg(0);
    return info;
}

PcmInputInfo make_raw_pcm_info(std::uint64_t byte_count, const RawPcmSettings& settings) {
    if (settings.sample_rate != 44100 && settings.sample_rate != 48000)
        throw std::runtime_error("raw PCM sample rate must be 44100 or 48000");
    if (!is_valid_layout(settings.layout)) throw std::runtime_error("invalid raw PCM layout");

    PcmInputInfo info;
    info.sample_rate = settings.sample_rate;
    info.format = settings.format;
    info.layout = settings.layout;
    info.source_order = settings.source_order.empty() ? default_source_order(settings.layout) : settings.source_order;
    info.data_offset = 0;
    info.data_bytes = byte_count;

    if (info.source_order.size() != info.layout.channels)
        throw std::runtime_error("raw PCM source-order channel count mismatch");
    // Example: s24le stereo gives 3 x 2 = 6 bytes per frame; 1200 bytes pass and 1201 fail. An
    // unknown format code gives 0 bytes per frame and fails here as well, before the modulo could
    // divide by zero.
    const std::uint64_t frame_bytes = std::uint64_t{pcm_bytes_per_sample(info.format)} * info.layout.channels;
    if (frame_bytes == 0 || byte_count % frame_bytes != 0)
        throw std::runtime_error("raw PCM byte count is not whole interleaved frames");
    return info;
}

const char* input_kind_name(const PcmInputInfo& info) {
    if (!info.is_wave) return "raw PCM";
    return info.is_extensible ? "WAVEFORMATEXTENSIBLE" : "WAVE";
}

bool input_is_flac(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string suffix = path.substr(dot);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix == ".flac";
}

}  // namespace tq::dts

#include "ac3/input/wav_file_reader.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "ac3/input/sample_convert.h"
#include "ac3/input/wav_header.h"
#include "platform/memory_budget.h"

namespace tq::ac3 {

PcmAudio read_wav_file(const std::string& path) {
    return read_wav_file(path, platform::decoded_audio_memory_budget());
}

PcmAudio read_wav_file(const std::string& path, std::uint64_t memory_budget_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("Cannot open input: " + path);
    std::vector<std::uint8_t> data;
    const WavFormatInfo info = parse_wav_header(in, WavWalk::whole_file, &data, memory_budget_bytes);

    PcmAudio audio;
    audio.sample_rate = info.sample_rate;
    audio.channels = info.channels;
    audio.layout = info.layout();
    const std::size_t count = data.size() / (info.bits / 8);
    audio.samples.resize(count);
    convert_wave_samples(data.data(), count, info.bits, info.is_float(), audio.samples.data());
    return audio;
}

}  // namespace tq::ac3

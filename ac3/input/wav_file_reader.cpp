/*
 * Reads a whole WAVE/RF64 data chunk into interleaved floats. The header parser walks the file and
 * applies the memory budget; the body is then read from its offset in pieces of 65536 samples,
 * each converted directly into the preallocated float vector.
 */
#include "ac3/input/wav_file_reader.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "ac3/input/sample_convert.h"
#include "ac3/input/wav_header.h"
#include "platform/huge_pages.h"
#include "platform/memory_budget.h"

namespace tq::ac3 {

PcmAudio read_wav_file(const std::string& path) {
    return read_wav_file(path, platform::decoded_audio_memory_budget());
}

PcmAudio read_wav_file(const std::string& path, std::uint64_t memory_budget_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("Cannot open input: " + path);
    const WavFormatInfo info = parse_wav_header(in, WavWalk::whole_file, memory_budget_bytes);

    PcmAudio audio;
    audio.sample_rate = info.sample_rate;
    audio.channels = info.channels;
    audio.layout = info.layout();
    const std::size_t sample_bytes = info.bits / 8;
    // Samples, not frames: 12000 data bytes of 16-bit audio give 6000.
    const std::size_t count = static_cast<std::size_t>(info.data_bytes) / sample_bytes;
    audio.samples.reserve(count);
    platform::advise_huge_pages(audio.samples.data(), count * sizeof(float));
    audio.samples.resize(count);
    // The data body is read a piece at a time and converted straight into
    // the floats, so that only the floats are ever held whole.
    in.clear();
    in.seekg(static_cast<std::streamoff>(info.data_offset), std::ios::beg);
    constexpr std::size_t k_piece_samples = 1 << 16;
    std::vector<std::uint8_t> piece(std::min(count, k_piece_samples) * sample_bytes);
    for (std::size_t done = 0; done < count;) {
        // For 80002 samples this gives a piece of 65536 and then one of 14466.
        const std::size_t n = std::min(count - done, k_piece_samples);
        const std::size_t bytes = n * sample_bytes;
        in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(bytes));
        // A body shorter than the header claimed ends here rather than leaving zeros in the tail
        // of the floats.
        if (static_cast<std::size_t>(in.gcount()) != bytes) throw std::runtime_error("Truncated WAVE/RF64 data chunk");
        convert_wave_samples(piece.data(), n, info.bits, info.is_float(), audio.samples.data() + done);
        done += n;
    }
    return audio;
}

}  // namespace tq::ac3

#include "dtswav/input/input_loader.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "dtswav/input/dts_sync.h"
#include "platform/memory_budget.h"

namespace tq::dtswav {

namespace {

std::uint16_t u16le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t u32le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The bytes an input of `size` bytes takes while `copies` of it are held,
// refused when they pass the budget.
void check_memory(std::uint64_t size, unsigned copies, std::uint64_t budget) {
    const std::uint64_t needed = copies != 0 && size > UINT64_MAX / copies ? UINT64_MAX : size * copies;
    if (needed > budget) {
        throw std::runtime_error("input does not fit in memory (" + std::to_string(needed) + " bytes needed, " +
                                 std::to_string(budget) + " bytes available)");
    }
}

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path, std::uint64_t budget,
                                          unsigned copies) {
    // A directory opens as a stream here but is no file to read.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw std::runtime_error("unable to open input file");
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("unable to open input file");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) throw std::runtime_error("unable to read input file");
    check_memory(static_cast<std::uint64_t>(size), copies, budget);
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::exception&) {  // more than memory holds
        throw std::runtime_error("unable to read input file");
    }
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        throw std::runtime_error("unable to read input file");
    }
    return bytes;
}

bool is_wave_file(const std::vector<std::uint8_t>& file) {
    if (file.size() <= 11) return false;
    const bool riff = std::memcmp(file.data(), "RIFF", 4) == 0 || std::memcmp(file.data(), "RF64", 4) == 0;
    return riff && std::memcmp(file.data() + 8, "WAVE", 4) == 0;
}

// Moves the bytes [body, body + size) of the file to the front of its own
// buffer and hands that buffer over as the payload: a long carrier is not
// held twice.
void take_chunk_body(std::vector<std::uint8_t>& file, std::size_t body, std::size_t size,
                     std::vector<std::uint8_t>& payload) {
    file.erase(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(body));
    file.resize(size);
    payload = std::move(file);
}

// Walks the chunks from offset 12; the "data" chunk ends the walk, so a data
// chunk before "fmt " leaves the carrier invalid. Stated sizes are clamped to
// the bytes present (an RF64 0xFFFFFFFF takes the rest of the file).
void read_wave_carrier(std::vector<std::uint8_t>& file, DtsInput& input) {
    if (file.size() <= 19) throw std::runtime_error("invalid or unsupported WAV/RF64 file");
    bool have_fmt = false;
    bool have_data = false;
    std::size_t pos = 12;
    while (file.size() - pos >= 8) {
        const std::uint8_t* header = file.data() + pos;
        const std::size_t body = pos + 8;
        const std::size_t size = std::min<std::size_t>(u32le(header + 4), file.size() - body);
        if (std::memcmp(header, "fmt ", 4) == 0 && size >= 16) {
            const std::uint8_t* fmt = file.data() + body;
            const std::uint16_t format_tag = u16le(fmt);
            if (format_tag != 1 && format_tag != 0xFFFE) throw std::runtime_error("WAV carrier is not PCM/Extensible PCM");
            input.channels = u16le(fmt + 2);
            input.sample_rate = u32le(fmt + 4);
            input.bits_per_sample = u16le(fmt + 14);
            have_fmt = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            have_data = have_fmt;
            if (have_data) take_chunk_body(file, body, size, input.payload);
            break;
        }
        const std::size_t next = body + size + (size & 1);
        if (next >= file.size()) break;
        pos = next;
    }
    if (!have_fmt || !have_data) throw std::runtime_error("invalid or unsupported WAV/RF64 file");
}

}  // namespace

DtsInput load_dts_input(const std::filesystem::path& path) {
    return load_dts_input(path, platform::decoded_audio_memory_budget());
}

DtsInput load_dts_input(const std::filesystem::path& path, std::uint64_t memory_budget_bytes, unsigned copies_held) {
    DtsInput input;
    std::vector<std::uint8_t> file = read_whole_file(path, memory_budget_bytes, copies_held);
    if (is_wave_file(file)) {
        input.is_wav_carrier = true;
        read_wave_carrier(file, input);
    } else {
        input.is_raw = true;
        input.payload = std::move(file);
    }
    if (input.payload.empty()) throw std::runtime_error("input contains no audio data");
    const std::size_t window = std::min(input.payload.size(), kSyncSearchWindow);
    std::uint32_t offset = 0;
    const int packing = find_dts_sync(input.payload.data(), window, &offset);
    if (packing == kPackingNone) throw std::runtime_error("no valid DTS sync word was detected");
    input.packing = packing;
    input.sync_offset = offset;
    return input;
}

}  // namespace tq::dtswav

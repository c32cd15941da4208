/*
 * Reads the RIFF or RF64 WAVE chunk list from the stream's start into a WavFormatInfo and
 * validates it. After the form header, each chunk is read as an id, a 32-bit size and a body. The
 * body is handled only if it is ds64, fmt or data, and the loop then seeks past it, so no handler
 * has to consume its whole body. The ds64 size must come before the data chunk that needs it. On
 * the whole-file walk the data chunk's claim is checked against the file length and the memory
 * budget, and validate_format runs last on whatever the walk collected.
 */
#include "ac3/input/wav_header.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "ac3/input/le_read.h"
#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

namespace {

constexpr std::uint32_t kRf64SizeFromDs64 = 0xFFFFFFFFu;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

bool read_id(std::istream& in, char id[4]) {
    in.read(id, 4);
    return in.gcount() == 4;
}

bool id_is(const char id[4], const char* name) { return std::memcmp(id, name, 4) == 0; }

// Measures the stream by seeking to its end and back to the start, clearing the flags before each
// seek; a failed tellg gives 0.
std::uint64_t stream_size(std::istream& in) {
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.clear();
    in.seekg(0, std::ios::beg);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

// Reads the 16 base bytes of fmt. Only an extensible chunk of at least 40 bytes goes on to its
// mask and SubFormat; bytes left unread are skipped by the caller's seek.
void parse_fmt(std::istream& in, std::uint32_t size, WavFormatInfo& info) {
    if (size < 16) throw std::runtime_error("Malformed WAVE fmt chunk");
    info.format_tag = read_u16_le(in);
    info.channels = read_u16_le(in);
    info.sample_rate = read_u32_le(in);
    read_u32_le(in);  // byte rate
    read_u16_le(in);  // block align
    info.bits = read_u16_le(in);
    info.channel_mask = 0;
    if (size >= 40 && info.format_tag == kFormatExtensible) {
        if (read_u16_le(in) < 22) throw std::runtime_error("Malformed WAVEFORMATEXTENSIBLE fmt chunk");
        read_u16_le(in);  // valid bits
        info.channel_mask = read_u32_le(in);
        info.format_tag = read_u16_le(in);  // the SubFormat GUID's first two bytes
    }
}

// Channels and sample rate are checked for zero before frame_bytes() is used as a divisor, and the
// depth before the alignment test, so the modulo never divides by zero.
void validate_format(const WavFormatInfo& info, bool have_data) {
    if (info.channels == 0 || info.sample_rate == 0 || !have_data) {
        throw std::runtime_error("Incomplete WAVE/RF64 file");
    }
    if (info.format_tag != 1 && info.format_tag != 3) {
        throw std::runtime_error("Unsupported WAVE encoding (PCM/IEEE float only)");
    }
    if (info.bits != 16 && info.bits != 24 && info.bits != 32) {
        throw std::runtime_error("Supported WAVE depths: 16/24/32-bit");
    }
    if (info.format_tag == 3 && info.bits != 32) throw std::runtime_error("Only float32 WAVE is supported");
    if (info.data_bytes % info.frame_bytes() != 0) {
        throw std::runtime_error("WAVE data size is not aligned to complete sample frames");
    }
}

}  // namespace

std::uint32_t wave_layout_code(std::uint32_t channels, std::uint32_t channel_mask) {
    switch (channels) {
        case 1: return kLayoutMono;
        case 2: return kLayoutStereo;
        // A mask of 0 is accepted so that a plain fmt chunk without an extensible mask still maps
        // to a layout.
        case 6: return (channel_mask == 0x60F || channel_mask == 0x3F || channel_mask == 0) ? kLayout51 : kLayoutUnknown;
        case 8: return (channel_mask == 0x63F || channel_mask == 0) ? kLayout71 : kLayoutUnknown;
        default: return kLayoutUnknown;
    }
}

std::uint32_t WavFormatInfo::layout() const { return wave_layout_code(channels, channel_mask); }

WavFormatInfo parse_wav_header(std::istream& in, WavWalk walk, std::uint64_t memory_budget_bytes) {
    const std::uint64_t file_size = stream_size(in);
    char form[4] = {};
    char type[4] = {};
    in.read(form, 4);
    read_u32_le(in);  // RIFF size: not trusted
    in.read(type, 4);
    // The arrays start zeroed, so a short read leaves an id that matches no name and fails here
    // rather than passing on stale bytes.
    if (!(id_is(form, "RIFF") || id_is(form, "RF64")) || !id_is(type, "WAVE")) {
        throw std::runtime_error("Input is not RIFF/WAVE or RF64/WAVE");
    }
    if (!in) throw std::runtime_error("Incomplete WAVE/RF64 file");
    const bool rf64 = id_is(form, "RF64");

    WavFormatInfo info;
    std::uint64_t ds64_data_size = 0;
    char id[4];
    while (read_id(in, id)) {
        const std::uint32_t size = read_u32_le(in);
        // The body's file offset comes right after the 8-byte chunk header. It becomes data_offset
        // and is the base for the seek to the next chunk.
        const std::uint64_t body = static_cast<std::uint64_t>(in.tellg());
        std::uint64_t body_size = size;
        if (id_is(id, "ds64")) {
            if (size < 28) throw std::runtime_error("Malformed RF64 ds64 chunk");
            read_u64_le(in);  // RIFF size
            ds64_data_size = read_u64_le(in);
            read_u64_le(in);  // sample count
            const std::uint64_t table_length = read_u32_le(in);
            // The table length is widened to 64 bits, so 12 * n cannot wrap. For example, one
            // table entry needs a ds64 size of at least 40.
            if (28 + 12 * table_length > size) throw std::runtime_error("Malformed RF64 ds64 table");
        } else if (id_is(id, "fmt ")) {
            parse_fmt(in, size, info);
        } else if (id_is(id, "data")) {
            // In RF64 a data size of all ones defers to the ds64 dataSize. A ds64 that came later,
            // or none at all, leaves it 0 and throws.
            if (rf64 && size == kRf64SizeFromDs64) {
                if (ds64_data_size == 0) throw std::runtime_error("RF64 data chunk requires ds64 dataSize");
                body_size = ds64_data_size;
            }
            info.data_found = true;
            info.data_offset = body;
            info.data_bytes = body_size;
            // The streaming walk stops here with the stream at the first sample, before the 4 GiB,
            // truncation and budget checks, which only the whole-file walk applies.
            if (walk == WavWalk::stop_at_data) break;
            if (body_size > 0xFFFFFFFFu) throw std::runtime_error("Audio data is too large for this build");
            // The claim is checked against the bytes really present before
            // anything is allocated for it.
            if (body > file_size || body_size > file_size - body) {
                throw std::runtime_error("Truncated WAVE/RF64 data chunk");
            }
            // The budget counts the raw bytes beside their floats; before the
            // format is known, count the smallest sample (16 bits: two
            // floats' bytes per sample's two).
            const std::uint64_t sample_bytes = info.bits >= 16 ? info.bits / 8 : 2;
            // Worked example for 16-bit data of 1000 bytes: there are 500 samples, so 500 * 4 =
            // 2000 float bytes are added, and needed is 3000. If fmt has not yet been seen, bits
            // is 0 and the 2-byte minimum is used.
            const std::uint64_t needed = body_size + body_size / sample_bytes * sizeof(float);
            if (needed > memory_budget_bytes) {
                throw std::runtime_error("Input audio does not fit in memory (" +
                                         std::to_string(memory_budget_bytes) + " bytes available)");
            }
        }
        // The flags are cleared first, so a short read inside the body does not block the seek. A
        // seek past the end makes the next read_id fail, which ends the loop.
        in.clear();
        // Odd-sized chunks carry a pad byte, so a 5-byte body makes the next chunk start at body +
        // 6.
        in.seekg(static_cast<std::streamoff>(body + body_size + (body_size & 1)), std::ios::beg);
    }
    // A zero-length data chunk is accepted only on the streaming walk. The whole-file walk needs
    // data_bytes > 0.
    const bool have_data = walk == WavWalk::stop_at_data ? info.data_found : info.data_found && info.data_bytes > 0;
    validate_format(info, have_data);
    return info;
}

}  // namespace tq::ac3

/*
 * Parses a RIFF or RF64 WAVE header from the stream. It checks the 12-byte file header, walks the
 * chunks until the data chunk, then maps the fmt fields to a format code, a layout and a source
 * order. Little-endian helpers decode fields from fixed buffers, and read_chunk_prefix keeps only
 * the bytes the parser needs, skipping the rest of each claimed body. After the walk, the sample
 * rate, sample format, valid bits, speaker layout and block alignment are checked in that order,
 * and the stream is left at the first data byte.
 */
#include "dts/input/wave_header.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "dts/input/pcm_format.h"

namespace tq::dts {

namespace {

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

constexpr std::uint32_t kFmtMinBytes = 16;
constexpr std::uint32_t kFmtExtensibleBytes = 40;  // WAVEFORMATEXTENSIBLE through the sub-format GUID
constexpr std::uint32_t kDs64MinBytes = 28;        // RIFF size, data size, sample count, table length
// When the data chunk's 32-bit size holds this value in an RF64 file, the real size is taken from
// ds64.
constexpr std::uint32_t kRf64SizeInDs64 = 0xFFFFFFFFu;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

[[noreturn]] void truncated() { fail("unexpected end of PCM/WAVE file"); }

// The shift happens in int; with both bytes at most 255 it cannot overflow.
std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t u32_at(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

std::uint64_t u64_at(const std::uint8_t* p) { return std::uint64_t{u32_at(p)} | (std::uint64_t{u32_at(p + 4)} << 32); }

bool read_exact(std::istream& in, std::uint8_t* dst, std::size_t count) {
    in.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(in.gcount()) == count;
}

// Reads a chunk body of `size` bytes of which only the first `wanted` matter
// (wanted <= size, wanted <= the buffer): those land in `dst`, the rest is
// read past without being stored. A body shorter than its claim is a
// truncated file.
void read_chunk_prefix(std::istream& in, std::uint32_t size, std::uint8_t* dst, std::uint32_t wanted) {
    if (!read_exact(in, dst, wanted)) truncated();
    // The subtraction is done in streamsize, so wanted == size gives 0 and nothing is skipped.
    const std::streamsize rest = static_cast<std::streamsize>(size) - wanted;
    if (rest > 0) {
        in.ignore(rest);
        // gcount after ignore reports how many bytes were actually skipped, so a body cut short by
        // end of file is caught here.
        if (in.gcount() != rest) truncated();
    }
}

struct FmtFields {
    std::uint16_t tag = 0;  // the sub-format's tag for WAVEFORMATEXTENSIBLE
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits = 0;
    std::uint16_t valid_bits = 0;
    bool extensible = false;
    std::uint32_t mask = 0;
};

FmtFields read_fmt(std::istream& in, std::uint32_t size) {
    if (size < kFmtMinBytes) fail("invalid WAVE fmt");
    // Zero-filled, so a fmt shorter than 40 bytes leaves the extension fields at 0; they are read
    // only for the extensible tag, and that tag requires 40 bytes.
    std::uint8_t body[kFmtExtensibleBytes] = {};
    // Example: a 16-byte fmt reads 16 bytes, an 18-byte fmt reads 18, and a 60-byte fmt reads 40
    // and skips 20.
    const std::uint32_t wanted = size < kFmtExtensibleBytes ? size : kFmtExtensibleBytes;
    read_chunk_prefix(in, size, body, wanted);

    FmtFields fmt;
    fmt.tag = u16_at(body + 0);
    fmt.channels = u16_at(body + 2);
    fmt.sample_rate = u32_at(body + 4);
    // Offset 8, the byte rate, is never read; the block alignment at offset 12 is checked later
    // against the format and channel count.
    fmt.block_align = u16_at(body + 12);
    fmt.bits = u16_at(body + 14);
    // Defaulting to the container width makes a plain fmt always pass the later valid-bits check.
    fmt.valid_bits = fmt.bits;
    if (fmt.tag == kTagExtensible) {
        if (size < kFmtExtensibleBytes) fail("short WAVEFORMATEXTENSIBLE fmt");
        fmt.extensible = true;
        // Offset 16 is the extension size and is not read; valid bits, the mask and the sub-format
        // follow at 18, 20 and 24.
        fmt.valid_bits = u16_at(body + 18);
        fmt.mask = u32_at(body + 20);
        const std::uint16_t sub_format = u16_at(body + 24);  // first two bytes of the GUID
        if (sub_format != kTagPcm && sub_format != kTagFloat) fail("unsupported WAVEFORMATEXTENSIBLE subformat");
        // The sub-format replaces the extensible tag, so the later format mapping sees only 1
        // (integer) or 3 (float).
        fmt.tag = sub_format;
    }
    return fmt;
}

// Speaker of each WAVEFORMATEXTENSIBLE mask bit tq-dts accepts, in bit order.
struct MaskSpeaker {
    std::uint32_t bit;
    std::uint8_t speaker;
};

// Both the 0x10/0x20 pair and the 0x200/0x400 pair map to Ls/Rs. Because the table is in ascending
// bit order, the slots come out in the order WAVEFORMATEXTENSIBLE interleaves masked channels.
constexpr MaskSpeaker kMaskSpeakers[] = {
    {0x1, kSpeakerL},    {0x2, kSpeakerR},    {0x4, kSpeakerC},     {0x8, kSpeakerLfe},
    {0x10, kSpeakerLs},  {0x20, kSpeakerRs},  {0x200, kSpeakerLs},  {0x400, kSpeakerRs},
};

}  // namespace

PcmInputInfo parse_wave_header(std::istream& in) {
    std::uint8_t head[12];
    if (!read_exact(in, head, sizeof head)) truncated();
    const bool is_riff = std::memcmp(head, "RIFF", 4) == 0;
    const bool is_rf64 = std::memcmp(head, "RF64", 4) == 0;
    if (!(is_riff || is_rf64) || std::memcmp(head + 8, "WAVE", 4) != 0) fail("input is not RIFF/RF64 WAVE");

    PcmInputInfo info;
    FmtFields fmt;
    bool have_fmt = false;
    bool have_data = false;
    bool have_ds64 = false;
    std::uint64_t ds64_data_bytes = 0;

    // The walk stops at the data chunk's header; the sample data itself is never read here.
    while (in.good() && !have_data) {
        std::uint8_t header[8];
        if (!read_exact(in, header, sizeof header)) truncated();
        const std::uint32_t size = u32_at(header + 4);

        // ds64 is only recognised in RF64 files; in a plain RIFF file, a ds64 chunk falls through
        // to the skip branch.
        if (is_rf64 && std::memcmp(header, "ds64", 4) == 0) {
            if (size < kDs64MinBytes) fail("invalid RF64 ds64");
            std::uint8_t body[kDs64MinBytes];
            read_chunk_prefix(in, size, body, kDs64MinBytes);
            // The 64-bit data size follows the 64-bit RIFF size at offset 0.
            ds64_data_bytes = u64_at(body + 8);
            have_ds64 = true;
        } else if (std::memcmp(header, "fmt ", 4) == 0) {
            fmt = read_fmt(in, size);  // a later fmt replaces an earlier one whole
            have_fmt = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // The stream now stands just past the data chunk's 8-byte header, which is where the
            // samples begin.
            info.data_offset = static_cast<std::uint64_t>(static_cast<std::streamoff>(in.tellg()));
            // Only the marker value defers to ds64; in RF64, any other 32-bit size is used as
            // written.
            if (is_rf64 && size == kRf64SizeInDs64) {
                if (!have_ds64) fail("RF64 data requires ds64");
                info.data_bytes = ds64_data_bytes;
            } else {
                info.data_bytes = size;
            }
            have_data = true;
            break;
        } else {
            // Unknown chunk bodies are skipped by seeking, so their claimed size is never read or
            // allocated.
            in.seekg(static_cast<std::streamoff>(size), std::ios::cur);
            if (!in) fail("invalid WAVE chunk");
        }
        // The data chunk never gets here, because the break leaves the stream right after its
        // header.
        if (size & 1u) in.seekg(1, std::ios::cur);  // RIFF pads odd chunks to even length
    }
    // A data chunk that comes before any fmt also ends here, since the walk stops at data.
    if (!have_fmt || !have_data) fail("WAVE missing fmt/data");

    if (fmt.sample_rate != 44100 && fmt.sample_rate != 48000) fail("supported sample rates are 44.1/48 kHz");
    if (fmt.tag == kTagPcm && fmt.bits == 16) {
        info.format = kPcmS16;
    } else if (fmt.tag == kTagPcm && fmt.bits == 24) {
        info.format = kPcmS24;
    } else if (fmt.tag == kTagPcm && fmt.bits == 32) {
        info.format = kPcmS32;
    } else if (fmt.tag == kTagFloat && fmt.bits == 32) {
        info.format = kPcmF32;
    } else {
        fail("unsupported WAVE PCM format");
    }
    if (fmt.valid_bits != fmt.bits) fail("packed valid-bits-in-container PCM is not yet supported");

    if (fmt.extensible) {
        if (!layout_from_wave_mask(fmt.channels, fmt.mask, info.layout))
            fail("unsupported WAVEFORMATEXTENSIBLE speaker mask");
        info.is_extensible = true;
        info.channel_mask = fmt.mask;
        for (const auto& entry : kMaskSpeakers) {
            // Each mask bit listed in kMaskSpeakers adds one slot; set bits that are not in the
            // table add none.
            if (fmt.mask & entry.bit) info.source_order.push_back(entry.speaker);
        }
    } else {
        if (fmt.channels != 2) fail("multichannel WAVE requires WAVEFORMATEXTENSIBLE speaker mask");
        info.layout = layout_2_0();
        info.source_order = {kSpeakerL, kSpeakerR};
    }
    // Example: s24 with 6 channels expects 3 x 6 = 18 bytes per block.
    const auto expected_align = static_cast<std::uint16_t>(pcm_bytes_per_sample(info.format) * fmt.channels);
    if (fmt.block_align != expected_align) fail("unsupported WAVE block alignment");

    info.sample_rate = fmt.sample_rate;
    info.is_wave = true;
    // Stream flags are dropped before seeking back to the first data byte, so the returned stream
    // is usable.
    in.clear();
    in.seekg(static_cast<std::streamoff>(info.data_offset));
    return info;
}

}  // namespace tq::dts

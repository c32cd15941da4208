/*
 * Makes FLAC fixtures with the flac tool and edits their bytes. It finds where the audio frames
 * start after the metadata blocks, and joins one file's metadata to another's frames. It also
 * patches STREAMINFO's sample count, sample rate and MD5.
 */
#include "testing/flac_fixture.h"

#include <stdexcept>

namespace tq::testing {

ProcessResult encode_flac_with_tool(const std::string& wav, const std::string& flac,
                                    const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"flac", "-s", "-f"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The extra options go before -o and the input, so they are read as options.
    argv.insert(argv.end(), {"-o", flac, wav});
    return run_process(argv);
}

std::size_t flac_audio_offset(const std::vector<std::uint8_t>& bytes) {
    std::size_t pos = 4;  // "fLaC"
    for (;;) {
        // Block header: last-block flag and type in one byte, 24-bit length.
        if (pos + 4 > bytes.size()) throw std::runtime_error("truncated FLAC metadata");
        const bool last = (bytes[pos] & 0x80) != 0;
        const std::size_t length =
            (std::size_t{bytes[pos + 1]} << 16) | (std::size_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
        // Skips the 4-byte header and the block's length: a file whose only block is STREAMINFO,
        // flagged last, gives 4 + 4 + 34 = 42.
        pos += 4 + length;
        if (last) return pos;
    }
}

std::vector<std::uint8_t> flac_cut_at_frame(const std::vector<std::uint8_t>& whole,
                                            const std::vector<std::uint8_t>& shorter) {
    std::vector<std::uint8_t> out(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(flac_audio_offset(whole)));
    out.insert(out.end(), shorter.begin() + static_cast<std::ptrdiff_t>(flac_audio_offset(shorter)), shorter.end());
    return out;
}

namespace {
// "fLaC", the 4-byte block header, then the 34 bytes of STREAMINFO: the total
// sample count in its bits 108..143, the MD5 in bytes 18..33.
constexpr std::size_t kStreamInfo = 8;

void require_streaminfo(const std::vector<std::uint8_t>& bytes) {
    // Needs the 42 bytes up to STREAMINFO's end and a first block of type 0; the mask drops the
    // last-block flag.
    if (bytes.size() < kStreamInfo + 34 || (bytes[4] & 0x7F) != 0) throw std::runtime_error("no FLAC STREAMINFO");
}
}  // namespace

void set_flac_total_samples(std::vector<std::uint8_t>& bytes, std::uint64_t total) {
    require_streaminfo(bytes);
    // The 36-bit count puts its top 4 bits in the low nibble of byte 13 and the rest, big-endian,
    // in bytes 14..17. For example, 0x123456789 gives nibble 1, then 23 45 67 89.
    bytes[kStreamInfo + 13] = static_cast<std::uint8_t>((bytes[kStreamInfo + 13] & 0xF0) | ((total >> 32) & 0x0F));
    for (std::size_t i = 0; i < 4; ++i) bytes[kStreamInfo + 14 + i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
}

void set_flac_sample_rate(std::vector<std::uint8_t>& bytes, std::uint32_t rate) {
    require_streaminfo(bytes);
    bytes[kStreamInfo + 10] = static_cast<std::uint8_t>(rate >> 12);
    bytes[kStreamInfo + 11] = static_cast<std::uint8_t>(rate >> 4);
    // The 20-bit rate spans bytes 10, 11 and the high nibble of 12: 48000 (0xBB80) gives 0x0B,
    // 0xB8 and nibble 0, and byte 12's low nibble is kept.
    bytes[kStreamInfo + 12] = static_cast<std::uint8_t>(((rate & 0x0F) << 4) | (bytes[kStreamInfo + 12] & 0x0F));
}

void flip_flac_md5_byte(std::vector<std::uint8_t>& bytes) {
    require_streaminfo(bytes);
    // Byte 20 of STREAMINFO is the MD5's third byte, and inverting it always changes the stored
    // checksum.
    bytes[kStreamInfo + 20] ^= 0xFF;
}

void clear_flac_md5(std::vector<std::uint8_t>& bytes) {
    require_streaminfo(bytes);
    for (std::size_t i = 18; i < 34; ++i) bytes[kStreamInfo + i] = 0;
}

}  // namespace tq::testing

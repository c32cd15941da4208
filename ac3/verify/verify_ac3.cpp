/*
 * Walks an AC-3 file frame by frame. At each offset it reads at most 8 bytes, lets
 * parse_ac3_header give the frame size, re-reads the whole frame for the two CRC checks, then
 * advances by that size. One buffer is resized and refilled for every frame. Frame 0's values are
 * kept for the bitrate comparison and the summary. Every failure throws before anything reaches
 * out.
 */
#include "ac3/verify/verify_ac3.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "ac3/bitstream/crc.h"
#include "ac3/verify/ac3_header.h"

namespace tq::ac3 {

namespace {

// Enough bytes for any frame head (61 bits at most).
constexpr std::size_t kHeadBytes = 8;

}  // namespace

int verify_ac3_file(const std::string& path, std::ostream& out) {
    // Only a regular file is walked: a directory or device opens as a stream
    // on Linux but is not an AC-3 file.
    struct stat st {};
    std::ifstream in;
    // If stat fails or the path is not a regular file, the stream stays closed and the next line
    // throws with the path.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) in.open(path, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("Cannot open AC-3 input: " + path);
    const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
    if (file_size == 0) throw std::runtime_error("Empty AC-3 file");

    std::vector<std::uint8_t> frame;
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
    std::uint32_t first_bitrate = 0;
    std::uint32_t first_acmod = 0;
    bool first_lfe = false;
    while (offset < file_size) {
        // Near the end the head read shrinks to what is left, so a 3-byte tail gives a 3-byte
        // head, which the parser rejects as too short.
        const std::size_t head_size = static_cast<std::size_t>(std::min<std::uint64_t>(kHeadBytes, file_size - offset));
        frame.resize(head_size);
        in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(head_size));
        if (static_cast<std::size_t>(in.gcount()) != head_size) {
            throw std::runtime_error("Truncated frame at byte " + std::to_string(offset));
        }
        const Ac3HeaderInfo header = parse_ac3_header(frame.data(), frame.size());
        if (!header.valid) {
            throw std::runtime_error("Frame " + std::to_string(index) + " @ byte " + std::to_string(offset) + ": " +
                                     header.error);
        }
        // The size is checked before the frame is read. A frame at 7168 in an 8860-byte file would
        // need to end at 8960, so it fails here.
        if (offset + header.frame_bytes > file_size) {
            throw std::runtime_error("Truncated frame at byte " + std::to_string(offset));
        }
        frame.resize(header.frame_bytes);
        in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        in.read(reinterpret_cast<char*>(frame.data()), header.frame_bytes);
        if (in.gcount() != header.frame_bytes) {
            throw std::runtime_error("Truncated frame at byte " + std::to_string(offset));
        }
        const std::uint32_t words = header.frame_bytes / 2u;
        // Both checks start at bit 16, past the syncword, and pass when the CRC over the range is
        // 0. CRC1 ends at crc1_region_end_bit for the frame's 16-bit word count, and the second
        // check runs to the frame's end.
        if (crc16_bits(frame, 16, crc1_region_end_bit(words) - 16, 0) != 0) {
            throw std::runtime_error("CRC1 failed at frame " + std::to_string(index));
        }
        if (crc16_bits(frame, 16, 8ull * header.frame_bytes - 16, 0) != 0) {
            throw std::runtime_error("CRC2/full-frame CRC failed at frame " + std::to_string(index));
        }
        // Only the bitrate is compared with frame 0; the summary reports frame 0's acmod and LFE.
        if (index == 0) {
            first_bitrate = header.bitrate_kbps;
            first_acmod = header.acmod;
            first_lfe = header.lfeon;
        } else if (header.bitrate_kbps != first_bitrate) {
            throw std::runtime_error("Bitrate changed in CBR verification mode");
        }
        offset += header.frame_bytes;
        ++index;
    }
    // 48 kHz is printed as a constant because the header parser accepts no other rate.
    out << "AC-3 verify:  " << index << " frame(s), 48 kHz, " << first_bitrate << " kbps CBR, acmod " << first_acmod
        << ", LFE " << (first_lfe ? "on" : "off") << "\n";
    out << "Structure:    sync/frame sizing/BSI headers valid\n";
    out << "CRC:          CRC1 and full-frame CRC valid\n";
    out << "Audio blocks: structural frame verification complete; use FFmpeg regression for decode validation\n";
    return 0;
}

}  // namespace tq::ac3

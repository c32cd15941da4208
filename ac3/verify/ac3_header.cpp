/*
 * Reads the fixed head of an AC-3 frame bit by bit, most significant bit first, and turns the
 * first failed check into an error string. parse_ac3_header keeps one bit position, which a lambda
 * passes to read_header_bits. Fields are read in stream order, so a conditional field read or
 * skipped wrongly shifts every field after it.
 */
#include "ac3/verify/ac3_header.h"

#include <exception>
#include <stdexcept>

#include "ac3/bitstream/bitrate_table.h"

namespace tq::ac3 {

std::uint32_t read_header_bits(const std::uint8_t* bytes, std::size_t size, std::uint64_t& bit_pos,
                               std::uint32_t n) {
    // The bound is checked before any bit is read, so a throw leaves bit_pos where it was.
    if (n > 32 || bit_pos + n > static_cast<std::uint64_t>(size) * 8) {
        throw std::runtime_error("truncated AC-3 header");
    }
    std::uint64_t value = 0;
    // Reads bit 7 - (bit_pos & 7) of byte bit_pos >> 3, counting from the top of the byte: bit_pos
    // 10 reads byte 1 shifted right by 5. A 64-bit accumulator keeps a 32-bit read from
    // overflowing the shift.
    for (std::uint32_t i = 0; i < n; ++i, ++bit_pos) {
        value = (value << 1) | ((bytes[bit_pos >> 3] >> (7 - (bit_pos & 7))) & 1u);
    }
    return static_cast<std::uint32_t>(value);
}

Ac3HeaderInfo parse_ac3_header(const std::uint8_t* bytes, std::size_t size) {
    Ac3HeaderInfo info;
    try {
        if (size < 7) throw std::runtime_error("too short for AC-3 syncinfo/BSI");
        std::uint64_t pos = 0;
        auto bits = [&](std::uint32_t n) { return read_header_bits(bytes, size, pos, n); };
        info.syncword = static_cast<std::uint16_t>(bits(16));
        if (info.syncword != 0x0B77) throw std::runtime_error("syncword is not 0x0B77");
        bits(16);  // crc1
        info.fscod = static_cast<std::uint8_t>(bits(2));
        if (info.fscod != 0) throw std::runtime_error("TQ-AC3 verifier currently accepts 48 kHz AC-3 only");
        info.sample_rate = 48000;
        info.frmsizecod = static_cast<std::uint8_t>(bits(6));
        const auto rate = bitrate_for_frmsizecod(info.frmsizecod);
        if (!rate) throw std::runtime_error("reserved/invalid frmsizecod");
        info.bitrate_kbps = rate->kbps;
        info.frame_bytes = static_cast<std::uint16_t>(rate->frame_bytes);
        info.bsid = static_cast<std::uint8_t>(bits(5));
        if (info.bsid > 8) throw std::runtime_error("not a baseline AC-3 bsid <= 8 stream");
        info.bsmod = static_cast<std::uint8_t>(bits(3));
        info.acmod = static_cast<std::uint8_t>(bits(3));
        // cmixlev is present for acmod 3, 5 and 7, surmixlev for 4..7, and dsurmod only for 2.
        // This puts the head at 57 to 61 bits, and 59 for stereo.
        if ((info.acmod & 1) && info.acmod != 1) bits(2);  // cmixlev
        if (info.acmod & 4) bits(2);                       // surmixlev
        if (info.acmod == 2) bits(2);                      // dsurmod
        info.lfeon = bits(1) != 0;
        const std::uint32_t dialnorm = bits(5);
        // Code 0 is read as -31 dB, the same as 31; code 27 gives -27.
        info.dialnorm_db = dialnorm == 0 ? -31 : -static_cast<std::int32_t>(dialnorm);
        info.valid = true;
    } catch (const std::exception& e) {
        info.valid = false;
        info.error = e.what();
    }
    return info;
}

}  // namespace tq::ac3

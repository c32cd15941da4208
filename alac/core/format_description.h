// The stream description handed to the ALAC encoder core: one for the packed
// PCM it reads ('lpcm'), one for the packets it writes ('alac').
#pragma once

#include <cstdint>

namespace tq {

// A four-character code as the integer whose big-endian bytes spell it.
constexpr std::uint32_t fourcc(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr std::uint32_t kFormatLinearPcm = fourcc("lpcm");
inline constexpr std::uint32_t kFormatAppleLossless = fourcc("alac");

// Flags of the 'lpcm' description the packetiser builds: signed integer, packed.
inline constexpr std::uint32_t kLinearPcmSignedPackedFlags = 12;

struct FormatDescription {
    double sample_rate = 0.0;
    std::uint32_t format_id = 0;     // kFormatLinearPcm or kFormatAppleLossless
    std::uint32_t format_flags = 0;  // 'lpcm': 12; 'alac': bit-depth code 1..4 (16, 20, 24, 32 bits)
    std::uint32_t bytes_per_packet = 0;
    std::uint32_t frames_per_packet = 0;
    std::uint32_t bytes_per_frame = 0;
    std::uint32_t channels_per_frame = 0;
    std::uint32_t bits_per_channel = 0;
    std::uint32_t reserved = 0;
};

}  // namespace tq

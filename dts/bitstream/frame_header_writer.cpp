/*
 * Maps sample rate, bit rate and PCM resolution to their header codes and writes the 104-bit Core
 * frame header field by field in stream order. The explicit checks and all three lookups run
 * before the first put. A multi-bit field that is too wide for its width still throws from put,
 * after the earlier fields are already in the writer.
 */
#include "dts/bitstream/frame_header_writer.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace tq::dts {
namespace {

// The codes are not contiguous, so a linear search runs over rate/code pairs instead of indexing.
constexpr std::array<std::pair<std::uint32_t, std::uint8_t>, 9> kSampleRateCodes = {{
    {8000, 1}, {16000, 2}, {32000, 3}, {11025, 6}, {22050, 7}, {44100, 8}, {12000, 11}, {24000, 12}, {48000, 13},
}};

// Each rate's index is its RATE code (1411200 sits at 22), so the order of entries is the
// encoding.
constexpr std::array<std::uint32_t, 25> kBitRates = {
    32000,  56000,  64000,  96000,  112000, 128000,  192000,  224000,  256000,  320000,  384000,  448000, 512000,
    576000, 640000, 768000, 960000, 1024000, 1152000, 1280000, 1344000, 1408000, 1411200, 1472000, 1536000,
};

// Any non-zero byte becomes 1, so a one-bit field never fails put's width check.
std::uint32_t flag(std::uint8_t v) { return v != 0 ? 1u : 0u; }

}  // namespace

std::uint8_t dts_sample_rate_code(std::uint32_t sample_rate) {
    for (const auto& [rate, code] : kSampleRateCodes)
        if (rate == sample_rate) return code;
    throw std::invalid_argument("unsupported DTS sample rate");
}

std::uint8_t dts_bit_rate_code(std::uint32_t bit_rate) {
    for (std::size_t i = 0; i < kBitRates.size(); ++i)
        if (kBitRates[i] == bit_rate) return static_cast<std::uint8_t>(i);
    throw std::invalid_argument("unsupported DTS bitrate");
}

std::uint8_t dts_pcm_resolution_code(std::uint32_t pcm_bits, std::uint8_t es) {
    const bool extended = es != 0;
    switch (pcm_bits) {
        case 16: return extended ? 1 : 0;
        case 20: return extended ? 3 : 2;
        // At 24 bits the pattern reverses: non-extended gives 6 and extended gives 5, unlike the
        // even/odd pairs for 16 and 20.
        case 24: return extended ? 5 : 6;
        default: throw std::invalid_argument("PCM bits must be 16,20,24");
    }
}

void write_frame_header(DtsBitWriter& writer, const DtsCoreFrame& frame) {
    namespace bits = frame_header_bits;
    if (frame.FSIZE < kMinFrameBytes || frame.FSIZE > kMaxFrameBytes)
        throw std::invalid_argument("frame size 96..16384");
    // NBLKS is written as it stands; the frame record's default of 31 means 32 blocks.
    if (frame.NBLKS < 5) throw std::invalid_argument("NBLKS < 5");
    // A CRC is never generated, which is why the CPF bit below is written as a literal 0.
    if (frame.CPF != 0) throw std::invalid_argument("CPF/HCRC generation disabled");
    const std::uint8_t sfreq = dts_sample_rate_code(frame.sample_rate);
    const std::uint8_t rate = dts_bit_rate_code(frame.bit_rate);
    const std::uint8_t pcmr = dts_pcm_resolution_code(frame.pcm_resolution_bits, frame.ES);

    writer.put(kDtsSyncWord, bits::kSync);
    writer.put(flag(frame.FTYPE), bits::kFtype);
    writer.put(frame.SHORT, bits::kShort);
    writer.put(0, bits::kCpf);
    writer.put(frame.NBLKS, bits::kNblks);
    // Stored minus one: 16384 becomes 16383, which fills the 14-bit field exactly, and 96 becomes
    // 95.
    writer.put(frame.FSIZE - 1u, bits::kFsize);
    writer.put(frame.AMODE, bits::kAmode);
    writer.put(sfreq, bits::kSfreq);
    writer.put(rate, bits::kRate);
    // The reserved bit between RATE and DYNF is always 0.
    writer.put(0, bits::kReserved);
    writer.put(flag(frame.DYNF), bits::kDynf);
    writer.put(flag(frame.TIMEF), bits::kTimef);
    writer.put(flag(frame.AUXF), bits::kAuxf);
    writer.put(flag(frame.HDCD), bits::kHdcd);
    writer.put(frame.EXT_AUDIO_ID, bits::kExtAudioId);
    writer.put(flag(frame.EXT_AUDIO), bits::kExtAudio);
    writer.put(flag(frame.ASPF), bits::kAspf);
    writer.put(frame.LFF, bits::kLff);
    writer.put(flag(frame.HFLAG), bits::kHflag);
    writer.put(flag(frame.FILTS), bits::kFilts);
    writer.put(frame.VERNUM, bits::kVernum);
    writer.put(frame.CHIST, bits::kChist);
    writer.put(pcmr, bits::kPcmr);
    writer.put(flag(frame.SUMF), bits::kSumf);
    writer.put(flag(frame.SUMS), bits::kSums);
    writer.put(frame.DIALNORM, bits::kDialnorm);
}

}  // namespace tq::dts

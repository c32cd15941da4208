/*
 * Builds, checks and writes the primary audio coding header. make_primary_audio_header fills
 * defaults: one subframe, linear scale and ABITS codes, and every selector at its maximum, so no
 * adjustment fields follow. validate_primary_audio_header checks the channel count, vector sizes
 * and per-channel ranges. write_primary_audio_header validates first, then writes each field for
 * all channels in turn, subtracting wherever the stream stores an offset value.
 */
#include "dts/bitstream/primary_header_writer.h"

#include <stdexcept>

namespace tq::dts {
namespace {

// The largest selector of each ABITS 1..10 (direct, unadjusted codes) and the
// field width of each.
constexpr std::uint8_t kSelectorMax[kSelectorCount] = {1, 3, 3, 3, 3, 7, 7, 7, 7, 7};
constexpr std::uint32_t kSelectorWidth[kSelectorCount] = {
    primary_header_bits::kSelAbits1,    primary_header_bits::kSelAbits2To5,  primary_header_bits::kSelAbits2To5,
    primary_header_bits::kSelAbits2To5, primary_header_bits::kSelAbits2To5,  primary_header_bits::kSelAbits6To10,
    primary_header_bits::kSelAbits6To10, primary_header_bits::kSelAbits6To10, primary_header_bits::kSelAbits6To10,
    primary_header_bits::kSelAbits6To10,
};

}  // namespace

// AMODE 0 gives 1 channel, 1..4 give 2, 5..6 give 3, 7..8 give 4 and 9 gives 5. Anything above 9
// throws runtime_error, unlike the invalid_argument errors of the validator.
std::uint32_t amode_primary_channels(std::uint8_t amode) {
    if (amode == 0) return 1;
    if (amode <= 4) return 2;
    if (amode <= 6) return 3;
    if (amode <= 8) return 4;
    if (amode == 9) return 5;
    throw std::runtime_error("unsupported AMODE");
}

PrimaryAudioHeader make_primary_audio_header(std::uint32_t channels, std::uint8_t subs, std::uint8_t vqsub) {
    PrimaryAudioHeader h;
    h.SUBFS = 1;
    h.SUBS.assign(channels, subs);
    h.VQSUB.assign(channels, vqsub);
    h.JOINX.assign(channels, 0);
    h.THUFF.assign(channels, 0);
    // SHUFF 5 and BHUFF 5 select the 6-bit and 4-bit linear codes, as the payload record
    // describes.
    h.SHUFF.assign(channels, 5);
    h.BHUFF.assign(channels, 5);
    // With every selector at its kSelectorMax value, the adjustment loop of
    // write_primary_audio_header writes no bits.
    h.SEL.assign(channels, std::vector<std::uint8_t>(kSelectorMax, kSelectorMax + kSelectorCount));
    return h;
}

void validate_primary_audio_header(const PrimaryAudioHeader& h, std::uint32_t channels) {
    if (channels < 1 || channels > kMaxPrimaryChannels)
        throw std::invalid_argument("DTS core primary channels must be 1..5");
    if (h.SUBFS == 0 || h.SUBFS > 16) throw std::invalid_argument("SUBFS out of range");
    // All seven per-channel vectors must match the channel count; the writers take that count from
    // SUBS.size().
    if (h.SUBS.size() != channels || h.VQSUB.size() != channels || h.JOINX.size() != channels ||
        h.THUFF.size() != channels || h.SHUFF.size() != channels || h.BHUFF.size() != channels ||
        h.SEL.size() != channels)
        throw std::invalid_argument("primary header channel vector size mismatch");
    for (std::uint32_t c = 0; c < channels; ++c) {
        if (h.SUBS[c] < 2 || h.SUBS[c] > 32) throw std::invalid_argument("SUBS out of range");
        if (h.VQSUB[c] < 1 || h.VQSUB[c] > 32) throw std::invalid_argument("VQSUB out of range");
        if (h.JOINX[c] > 7 || h.THUFF[c] > 3 || h.SHUFF[c] > 6 || h.BHUFF[c] > 6)
            throw std::invalid_argument("primary header selector out of range");
        const auto& sel = h.SEL[c];
        if (sel.size() != kSelectorCount) throw std::invalid_argument("SEL vector must contain ABITS 1..10");
        // These limits equal kSelectorMax for each ABITS, so a maximal selector always passes.
        if (sel[0] > 1) throw std::invalid_argument("SEL ABITS=1 out of range");
        for (std::size_t n = 1; n <= 4; ++n)
            if (sel[n] > 3) throw std::invalid_argument("SEL ABITS=2..5 out of range");
        for (std::size_t n = 5; n < kSelectorCount; ++n)
            if (sel[n] > 7) throw std::invalid_argument("SEL ABITS=6..10 out of range");
    }
}

void write_primary_audio_header(DtsBitWriter& writer, const PrimaryAudioHeader& h, bool with_ahcrc) {
    namespace bits = primary_header_bits;
    const auto channels = static_cast<std::uint32_t>(h.SUBS.size());
    validate_primary_audio_header(h, channels);
    // SUBFS, PCHS and VQSUB are stored minus one and SUBS minus two; the validation above keeps
    // each difference non-negative.
    writer.put(h.SUBFS - 1u, bits::kSubfs);
    writer.put(channels - 1u, bits::kPchs);
    for (std::uint32_t c = 0; c < channels; ++c) writer.put(h.SUBS[c] - 2u, bits::kSubs);
    for (std::uint32_t c = 0; c < channels; ++c) writer.put(h.VQSUB[c] - 1u, bits::kVqsub);
    for (std::uint32_t c = 0; c < channels; ++c) writer.put(h.JOINX[c], bits::kJoinx);
    for (std::uint32_t c = 0; c < channels; ++c) writer.put(h.THUFF[c], bits::kThuff);
    for (std::uint32_t c = 0; c < channels; ++c) writer.put(h.SHUFF[c], bits::kShuff);
    for (std::uint32_t c = 0; c < channels; ++c) writer.put(h.BHUFF[c], bits::kBhuff);
    // Selectors are ordered ABITS-major: every channel's selector for ABITS 1, then every
    // channel's for ABITS 2, and so on.
    for (std::size_t n = 0; n < kSelectorCount; ++n)
        for (std::uint32_t c = 0; c < channels; ++c) writer.put(h.SEL[c][n], kSelectorWidth[n]);
    // An adjustment field follows, in the same order, for each selector below its maximum; it is
    // always written as 0 here.
    for (std::size_t n = 0; n < kSelectorCount; ++n)
        for (std::uint32_t c = 0; c < channels; ++c)
            if (h.SEL[c][n] < kSelectorMax[n]) writer.put(0, bits::kAdj);
    // This check comes after all the fields, so passing true throws with the header bits already
    // in the writer.
    if (with_ahcrc) throw std::invalid_argument("TQ-DTS does not generate legacy AHCRC/CPF");
}

}  // namespace tq::dts

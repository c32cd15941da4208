/*
 * Checks a CorePayload against the baseline shape and writes it: the primary header, then for each
 * subframe its side information, LFE bytes, the direct NFE codes of every subband with non-zero
 * ABITS, and DSYNC. Whole-payload checks run before any bit is written. Each subframe's own checks
 * run after its side information is written but before its audio bits. write_nfe_band packs a
 * band's eight codes into 32-bit writes and produces the same bits as eight write_nfe_sample
 * calls.
 */
#include "dts/bitstream/payload_writer.h"

#include <stdexcept>

#include "dts/bitstream/primary_header_writer.h"
#include "dts/bitstream/side_info_writer.h"

namespace tq::dts {
namespace {

void check_payload_shape(const CorePayload& payload) {
    const PrimaryAudioHeader& h = payload.header;
    validate_primary_audio_header(h, static_cast<std::uint32_t>(h.SUBS.size()));
    if (payload.subframes.size() != h.SUBFS) throw std::invalid_argument("subframe count mismatch");
    if (payload.LFF > 2) throw std::invalid_argument("invalid DTS Core LFF");
    // Requiring VQSUB to equal SUBS means no high-frequency VQ indices are due, since this writer
    // emits none.
    for (std::size_t c = 0; c < h.SUBS.size(); ++c)
        if (h.VQSUB[c] != h.SUBS[c]) throw std::invalid_argument("baseline payload requires VQSUB equal to SUBS");
}

void write_subframe(DtsBitWriter& writer, const CoreSubframe& sub, const CorePayload& payload) {
    const PrimaryAudioHeader& h = payload.header;
    const auto channels = static_cast<std::uint32_t>(h.SUBS.size());
    const SubframeSideInfo& side = sub.side;
    write_subframe_side_info(writer, side, h, channels);  // validates first
    if (side.SSC != 1) throw std::invalid_argument("baseline payload requires SSC 1");
    if (payload.LFF > 0) {
        // Example: LFF 2 with SSC 1 needs 4 LFE codes.
        if (sub.lfe_codes.size() != 2u * payload.LFF * side.SSC)
            throw std::invalid_argument("LFE sample count does not match LFF/SSC");
    } else if (!sub.lfe_codes.empty()) {
        throw std::invalid_argument("LFE samples present while LFF is zero");
    }
    if (sub.codes.size() != channels) throw std::invalid_argument("AUDIO band count mismatch");
    for (std::uint32_t c = 0; c < channels; ++c) {
        if (sub.codes[c].size() != std::size_t{kCodesPerSubband} * h.VQSUB[c])
            throw std::invalid_argument("AUDIO band count mismatch");
        // Only ABITS 0 (band skipped) and 8 or above pass here; the upper bound of 26 is checked
        // later by nfe_code_bits.
        for (std::size_t b = 0; b < h.VQSUB[c]; ++b)
            if (side.ABITS[c][b] != 0 && side.ABITS[c][b] < 8)
                throw std::invalid_argument("baseline payload supports direct NFE ABITS >= 8 only");
    }

    // The LFE bytes and their scale come before all channel codes; uint8 values always fit the
    // 8-bit fields.
    if (payload.LFF > 0) {
        for (const std::uint8_t code : sub.lfe_codes) writer.put(code, payload_bits::kLfeCode);
        writer.put(sub.lfe_scale_index, payload_bits::kLfeScale);
    }
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::size_t b = 0; b < h.VQSUB[c]; ++b) {
            const std::uint8_t abits = side.ABITS[c][b];
            if (abits == 0) continue;
            // Band b's codes start at 8b in the channel's subband-major vector.
            const std::int32_t* codes = sub.codes[c].data() + b * kCodesPerSubband;
            write_nfe_band(writer, codes, abits);
        }
    }
    write_dsync(writer);
}

}  // namespace

std::uint32_t nfe_code_bits(std::uint8_t abits) {
    if (abits < 8 || abits > 26) throw std::invalid_argument("NFE direct coding requires ABITS 8..26");
    // Example: ABITS 8 gives 5-bit codes, and ABITS 26 gives 23-bit codes.
    return abits - 3u;
}

void write_nfe_sample(DtsBitWriter& writer, std::int32_t code, std::uint8_t abits) {
    const std::uint32_t width = nfe_code_bits(abits);
    // half is 2^(ABITS-4). For ABITS 8 that is 16, so codes run -16..15, exactly the 5-bit two's
    // complement range.
    const std::int32_t half = std::int32_t{1} << (abits - 4);
    if (code < -half || code > half - 1) throw std::invalid_argument("NFE quantization index out of signed range");
    // The mask keeps the low width bits of the two's complement value: -1 at width 5 becomes 31.
    writer.put(static_cast<std::uint32_t>(code) & ((1u << width) - 1u), width);
}

void write_nfe_band(DtsBitWriter& writer, const std::int32_t* codes, std::uint8_t abits) {
    const std::uint32_t width = nfe_code_bits(abits);
    const std::int32_t half = std::int32_t{1} << (abits - 4);
    bool in_range = true;
    // Accumulating with &= checks all eight codes before any bit is written.
    for (std::uint32_t i = 0; i < kCodesPerSubband; ++i) in_range &= codes[i] >= -half && codes[i] <= half - 1;
    if (!in_range) throw std::invalid_argument("NFE quantization index out of signed range");
    // A counting writer skips the packing and adds 8 x width bits; width 5 adds 40.
    if (writer.counting_only) {  // what the eight writes below would count
        writer.bit_count += kCodesPerSubband * width;
        return;
    }
    // The band's bits gathered most significant first and handed over 32 at
    // a time (a code may straddle two handovers), then the rest.
    const std::uint32_t mask = (1u << width) - 1u;
    std::uint64_t pending = 0;  // the low `pending_bits` bits are not handed over yet
    std::uint32_t pending_bits = 0;
    for (std::uint32_t i = 0; i < kCodesPerSubband; ++i) {
        // Example: at width 5, the seventh code brings pending to 35 bits, 32 are handed over and
        // 3 stay; the eighth code leaves 8 bits for the final put.
        pending = (pending << width) | (static_cast<std::uint32_t>(codes[i]) & mask);  // below 32 + 23 bits
        pending_bits += width;
        if (pending_bits >= 32) {
            pending_bits -= 32;
            writer.put(static_cast<std::uint32_t>(pending >> pending_bits), 32);
            // Clearing the handed-over bits keeps pending below 2^pending_bits, so the next shift
            // stays within 64 bits.
            pending &= (std::uint64_t{1} << pending_bits) - 1u;
        }
    }
    // This can be zero bits: at width 8, the 64 bits go out in two handovers, and a width-0 put of
    // value 0 writes nothing.
    writer.put(static_cast<std::uint32_t>(pending), pending_bits);
}

void write_dsync(DtsBitWriter& writer) { writer.put(kDsyncWord, payload_bits::kDsync); }

void write_baseline_payload(DtsBitWriter& writer, const CorePayload& payload) {
    check_payload_shape(payload);
    // false means no AHCRC is requested; write_primary_audio_header throws when asked for one.
    write_primary_audio_header(writer, payload.header, false);
    for (const CoreSubframe& sub : payload.subframes) write_subframe(writer, sub, payload);
}

}  // namespace tq::dts

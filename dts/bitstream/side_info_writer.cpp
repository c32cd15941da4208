/*
 * Checks and writes the side information of one Core subframe. make_subframe_side_info builds a
 * zeroed record sized from a validated header. validate_subframe_side_info checks the header, then
 * the record's shape, then each channel through check_channel. write_subframe_side_info validates
 * and then emits each field for every channel before the next field, taking per-channel widths and
 * codebooks from the header. TMODE codes come from one fixed table reached through tmode_code,
 * which both write_tmode and tmode_code_length use, so a written TMODE and its reported length
 * always agree.
 */
#include "dts/bitstream/side_info_writer.h"

#include <stdexcept>

#include "dts/bitstream/primary_header_writer.h"

namespace tq::dts {
namespace {

struct TmodeCode {
    std::uint8_t code;
    std::uint8_t length;
};

// Indexed [THUFF][TMODE]. For example, THUFF 1 with TMODE 3 gives code 0 in 1 bit, and THUFF 3
// with TMODE 2 gives code 2 in 2 bits.
constexpr TmodeCode kTmodeCodes[4][4] = {
    {{0, 1}, {2, 2}, {6, 3}, {7, 3}},
    {{2, 2}, {6, 3}, {7, 3}, {0, 1}},
    {{6, 3}, {7, 3}, {0, 1}, {2, 2}},
    {{0, 2}, {1, 2}, {2, 2}, {3, 2}},
};

// The range check comes before the index, so a bad book or value throws instead of reading outside
// the 4 x 4 table.
const TmodeCode& tmode_code(std::uint8_t book, std::uint8_t value) {
    if (book >= 4 || value >= 4) throw std::invalid_argument("DTS TMODE book/value out of range");
    return kTmodeCodes[book][value];
}

// Only selectors 5 and 6 reach these helpers, because check_channel rejects the others; any value
// other than 5 gets the wider field.
std::uint32_t abits_width(std::uint8_t bhuff) {
    return bhuff == 5 ? side_info_bits::kAbitsBhuff5 : side_info_bits::kAbitsBhuff6;
}
std::uint32_t scale_width(std::uint8_t shuff) {
    return shuff == 5 ? side_info_bits::kScaleShuff5 : side_info_bits::kScaleShuff6;
}

// Relies on validate_primary_audio_header having passed, so every header vector has an entry for
// c, and on the side record's outer vectors holding `channels` entries. The size checks come
// before the loops because the loops index the side vectors up to SUBS and VQSUB.
void check_channel(const SubframeSideInfo& side, const PrimaryAudioHeader& h, std::uint32_t c) {
    if (h.BHUFF[c] != 5 && h.BHUFF[c] != 6)
        throw std::invalid_argument("Phase-3 baseline requires linear BHUFF 5 or 6");
    if (h.SHUFF[c] != 5 && h.SHUFF[c] != 6)
        throw std::invalid_argument("Phase-3 baseline requires linear SHUFF 5 or 6");
    if (h.JOINX[c] != 0) throw std::invalid_argument("Phase-3 baseline disables joint intensity coding");
    const std::size_t subs = h.SUBS[c];
    const std::size_t vqsub = h.VQSUB[c];
    if (side.PMODE[c].size() != subs || side.PVQ[c].size() != subs)
        throw std::invalid_argument("prediction vector size mismatch");
    if (side.ABITS[c].size() != vqsub || side.TMODE[c].size() != vqsub || side.SCALES[c].size() != vqsub ||
        side.SCALES2[c].size() != vqsub)
        throw std::invalid_argument("ABITS/TMODE/SCALE vector size mismatch");
    for (std::size_t b = 0; b < subs; ++b) {
        if (side.PMODE[c][b] > 1) throw std::invalid_argument("DTS PMODE must be 0 or 1");
        if (side.PMODE[c][b] == 1 && side.PVQ[c][b] > 4095)
            throw std::invalid_argument("DTS PVQ index exceeds 12-bit range");
        if (side.PMODE[c][b] == 0 && side.PVQ[c][b] != 0)
            throw std::invalid_argument("PVQ must be zero when PMODE is zero");
    }
    // The largest ABITS each linear code accepts. 15 fills the 4-bit field of BHUFF 5; 26 stays
    // below the 31 that the 5-bit field of BHUFF 6 could hold.
    const std::uint8_t abits_max = h.BHUFF[c] == 5 ? 15 : 26;
    for (std::size_t b = 0; b < vqsub; ++b)
        if (side.ABITS[c][b] > abits_max) throw std::invalid_argument("ABITS does not fit selected linear BHUFF");
    // 63 and 127 are the largest values the 6- and 7-bit scale fields hold, so every accepted
    // index fits its width.
    const std::uint8_t scale_max = h.SHUFF[c] == 5 ? 63 : 127;
    for (std::size_t b = 0; b < vqsub; ++b) {
        const std::uint8_t tmode = side.TMODE[c][b];
        const std::uint8_t abits = side.ABITS[c][b];
        if (tmode > 3) throw std::invalid_argument("TMODE out of range");
        if (side.SSC == 1 && tmode != 0) throw std::invalid_argument("TMODE must be zero for SSC=1");
        // A transition must fall in a later subsubframe: with SSC 3, TMODE 1 and 2 pass and TMODE
        // 3 throws. The SSC=1 test above gives that case its own message.
        if (tmode != 0 && tmode >= side.SSC) throw std::invalid_argument("TMODE transition lies outside subframe");
        // This check and the zero checks below matter because the writer skips TMODE and both
        // scales when ABITS is 0, and skips SCALES2 when TMODE is 0. A non-zero value there would
        // never reach the stream.
        if (abits == 0 && tmode != 0) throw std::invalid_argument("TMODE absent when ABITS is zero");
        if (side.SCALES[c][b] > scale_max || side.SCALES2[c][b] > scale_max)
            throw std::invalid_argument("scale index does not fit selected SHUFF");
        if (abits == 0 && (side.SCALES[c][b] != 0 || side.SCALES2[c][b] != 0))
            throw std::invalid_argument("scale factor must be absent/zero when ABITS is zero");
        if (tmode == 0 && side.SCALES2[c][b] != 0)
            throw std::invalid_argument("second scale only present when TMODE>0");
    }
}

}  // namespace

// The header is validated first so that SUBS[c] and VQSUB[c] exist for each channel before they
// size the vectors. With a header whose BHUFF and SHUFF are 5 or 6 and whose JOINX is 0, such as
// make_primary_audio_header gives, the all-zero record passes validate_subframe_side_info.
SubframeSideInfo make_subframe_side_info(const PrimaryAudioHeader& header, std::uint32_t channels, std::uint8_t ssc) {
    validate_primary_audio_header(header, channels);
    if (ssc < 1 || ssc > 4) throw std::invalid_argument("DTS SSC subsubframes must be 1..4");
    SubframeSideInfo side;
    side.SSC = ssc;
    side.PSC = 0;
    side.PMODE.resize(channels);
    side.PVQ.resize(channels);
    side.ABITS.resize(channels);
    side.TMODE.resize(channels);
    side.SCALES.resize(channels);
    side.SCALES2.resize(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        side.PMODE[c].assign(header.SUBS[c], 0);
        side.PVQ[c].assign(header.SUBS[c], 0);
        side.ABITS[c].assign(header.VQSUB[c], 0);
        side.TMODE[c].assign(header.VQSUB[c], 0);
        side.SCALES[c].assign(header.VQSUB[c], 0);
        side.SCALES2[c].assign(header.VQSUB[c], 0);
    }
    return side;
}

void validate_subframe_side_info(const SubframeSideInfo& side, const PrimaryAudioHeader& header,
                                 std::uint32_t channels) {
    validate_primary_audio_header(header, channels);
    // SSC is checked here, before check_channel, because the TMODE tests there depend on it.
    if (side.SSC == 0 || side.SSC > 4) throw std::invalid_argument("SSC out of range");
    if (side.PSC >= 8) throw std::invalid_argument("PSC out of range");
    // Only PSC 0 passes; the range test above still gives values of 8 or more their own message.
    if (side.PSC != 0) throw std::invalid_argument("Phase-3 baseline does not emit partial subsubframes");
    if (side.PMODE.size() != channels || side.PVQ.size() != channels || side.ABITS.size() != channels ||
        side.TMODE.size() != channels || side.SCALES.size() != channels || side.SCALES2.size() != channels)
        throw std::invalid_argument("side-info channel vector size mismatch");
    for (std::uint32_t c = 0; c < channels; ++c) check_channel(side, header, c);
}

// Validation comes first so every index is in range and every value fits its width. Example: one
// channel with SSC 1, SUBS 2 and PMODE {0, 0}, VQSUB 2 and ABITS {3, 0}, BHUFF 5 and SHUFF 5
// writes 2 + 3 + 2 + 0 + 8 + 6 = 21 bits.
void write_subframe_side_info(DtsBitWriter& writer, const SubframeSideInfo& side, const PrimaryAudioHeader& header,
                              std::uint32_t channels) {
    namespace bits = side_info_bits;
    validate_subframe_side_info(side, header, channels);
    // SSC 1..4 is stored as 0..3 so that it fits the 2-bit field.
    writer.put(side.SSC - 1u, bits::kSsc);
    writer.put(side.PSC, bits::kPsc);
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::size_t b = 0; b < header.SUBS[c]; ++b) writer.put(side.PMODE[c][b], bits::kPmode);
    // PVQ is written only for subbands flagged in the PMODE pass, so every PMODE bit has to come
    // before any PVQ.
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::size_t b = 0; b < header.SUBS[c]; ++b)
            if (side.PMODE[c][b] == 1) writer.put(side.PVQ[c][b], bits::kPvq);
    for (std::uint32_t c = 0; c < channels; ++c) {
        const std::uint32_t width = abits_width(header.BHUFF[c]);
        for (std::size_t b = 0; b < header.VQSUB[c]; ++b) writer.put(side.ABITS[c][b], width);
    }
    // With a single subsubframe there is no transition to signal. Validation has already forced
    // every TMODE to 0, so leaving the field out loses nothing.
    if (side.SSC > 1) {
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::size_t b = 0; b < header.VQSUB[c]; ++b)
                if (side.ABITS[c][b] > 0) write_tmode(writer, header.THUFF[c], side.TMODE[c][b]);
    }
    for (std::uint32_t c = 0; c < channels; ++c) {
        const std::uint32_t width = scale_width(header.SHUFF[c]);
        for (std::size_t b = 0; b < header.VQSUB[c]; ++b) {
            if (side.ABITS[c][b] == 0) continue;
            writer.put(side.SCALES[c][b], width);
            // SCALES2 follows its own subband's SCALES directly rather than forming a separate
            // pass. TMODE was written earlier, so a reader knows whether to expect it.
            if (side.TMODE[c][b] > 0) writer.put(side.SCALES2[c][b], width);
        }
    }
}

// Shares the table lookup with write_tmode, so the length reported here is the length that
// write_tmode writes.
std::uint32_t tmode_code_length(std::uint8_t book, std::uint8_t value) { return tmode_code(book, value).length; }

void write_tmode(DtsBitWriter& writer, std::uint8_t book, std::uint8_t value) {
    const TmodeCode& code = tmode_code(book, value);
    writer.put(code.code, code.length);
}

}  // namespace tq::dts

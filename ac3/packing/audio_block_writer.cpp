/*
 * Serialises one AC-3 audio block in bitstream order. write_block_side_info emits everything
 * before the mantissas, and write_audio_block adds the mantissas quantised by the given baps.
 * Block 0 sends the frame-wide choices: coupling in use, coupling band structure, coupling and LFE
 * exponents, and bit-allocation parameters. Later blocks send reuse flags and only what changes.
 * write_mantissas pairs each coded channel with its bap vector purely by visiting order, so it
 * depends on for_each_coded_channel listing channels in the same order the baps were computed.
 */
#include "ac3/packing/audio_block_writer.h"

#include <vector>

#include "ac3/bitstream/bit_allocation_codes.h"
#include "ac3/alloc/mantissa_quantizer.h"
#include "ac3/packing/coded_channels.h"

namespace tq::ac3 {
namespace {

void write_exponent_groups(BitWriter& writer, const ExponentSet& set) {
    for (std::uint8_t code : set.groups) writer.write(code, 7);
}

// Block 0 puts every full-bandwidth channel in coupling and sends the band range. Each block then
// sends coordinates for channels that need new ones.
void write_coupling_fields(BitWriter& writer, std::uint32_t block, std::uint32_t acmod, std::uint32_t fbw_channels,
                           const BlockAnalysis& record, const CouplingPlan& cpl) {
    if (block == 0) {
        for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) writer.write(1, 1);  // chincpl
        if (acmod == 2) writer.write(1, 1);                                      // phsflginu
        writer.write(cpl.cplbegf, 4);
        writer.write(cpl.cplendf, 4);
        // One cplbndstrc bit is sent per sub-band after the first, so n sub-bands cost n - 1 zero
        // bits and no sub-bands are merged.
        for (std::size_t s = 1; s < cpl.sub_bands.size(); ++s) writer.write(0, 1);  // cplbndstrc: no merging
    }
    bool any_new = false;
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
        // Coordinates are always new in block 0, because there is no earlier block to reuse them
        // from.
        const std::uint32_t cplcoe = block == 0 ? 1 : record.cpl_new_coordinates[ch];
        writer.write(cplcoe, 1);
        if (!cplcoe) continue;
        any_new = true;
        writer.write(record.cpl_coordinates.master[ch], 2);
        for (const CouplingCoordinate& c : record.cpl_coordinates.coordinates[ch]) {
            writer.write(c.exponent, 4);
            writer.write(c.mantissa, 4);
        }
    }
    // Phase flags exist only in stereo and are sent only when at least one channel sent new
    // coordinates in this block.
    if (acmod == 2 && any_new) {
        for (bool flag : record.cpl_coordinates.phase_flags) writer.write(flag ? 1 : 0, 1);
    }
}

// Writes the mantissas (or, counting, only their bit count) from the baps.
void write_mantissas(BitWriter& writer, std::uint32_t fbw_channels, bool lfe_on, const BlockAnalysis& record,
                     const FramePlan& plan, const std::vector<std::vector<std::uint8_t>>& baps) {
    std::vector<ChannelMantissas> records;
    records.reserve(baps.size());
    for_each_coded_channel(record, plan, fbw_channels, lfe_on, [&](const CodedChannel& c) {
        // The number of records already built is the index of this call, so the n-th coded channel
        // takes the n-th bap vector.
        const std::vector<std::uint8_t>& bap = baps[records.size()];
        ChannelMantissas r;
        // Each record holds only the coded range [begin, end); the coupling channel, for example,
        // starts at its begin bin rather than at 0.
        r.coefficients.assign(c.coefficients + c.begin, c.coefficients + c.end);
        r.exponents.assign(c.exponents->begin() + c.begin, c.exponents->begin() + c.end);
        r.bap.assign(bap.begin() + c.begin, bap.begin() + c.end);
        records.push_back(std::move(r));
    });
    quantize_mantissas(writer, records);
}

}  // namespace

void write_audio_block(BitWriter& writer, std::uint32_t block, std::uint32_t acmod, std::uint32_t fbw_channels,
                       bool lfe_on, const BlockAnalysis& record, const FramePlan& plan,
                       std::optional<std::uint8_t> csnroffst, bool rematrix_changed,
                       const std::vector<std::vector<std::uint8_t>>& baps) {
    write_block_side_info(writer, block, acmod, fbw_channels, lfe_on, record, plan, csnroffst, rematrix_changed);
    write_mantissas(writer, fbw_channels, lfe_on, record, plan, baps);
}

void write_block_side_info(BitWriter& writer, std::uint32_t block, std::uint32_t acmod, std::uint32_t fbw_channels,
                           bool lfe_on, const BlockAnalysis& record, const FramePlan& plan,
                           std::optional<std::uint8_t> csnroffst, bool rematrix_changed) {
    const bool first = block == 0;
    const bool cpl = plan.coupling.enabled;
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) writer.write(record.block_switch[ch], 1);
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) writer.write(0, 1);  // dithflag
    writer.write(0, 1);                                                      // dynrnge
    // The coupling strategy is sent only in block 0, so the coupling decision holds for the whole
    // frame.
    writer.write(first ? 1 : 0, 1);                                          // cplstre
    if (first) writer.write(cpl ? 1 : 0, 1);                                 // cplinu
    if (cpl) write_coupling_fields(writer, block, acmod, fbw_channels, record, plan.coupling);
    if (acmod == 2) {
        // In stereo, rematrix flags go out in block 0 and whenever the caller reports that they
        // changed; otherwise the decoder keeps the previous block's flags.
        const bool rematstr = first || rematrix_changed;
        writer.write(rematstr ? 1 : 0, 1);
        if (rematstr) {
            for (std::uint8_t flag : record.rematrix_flags) writer.write(flag, 1);
        }
    }

    const std::vector<std::uint8_t>& strategies = plan.exponent_strategies[block];
    if (cpl) writer.write(first ? 1 : 0, 2);  // cplexpstr: D15, then reuse
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) writer.write(strategies[ch], 2);
    if (lfe_on) writer.write(first ? 1 : 0, 1);  // lfeexpstr
    // The bandwidth code is written only without coupling and only for a channel with new
    // exponents (strategy not 0).
    if (!cpl) {
        for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
            // The code of the end this exponent set covers: the frame's
            // bandwidth, or further for a run of short blocks.
            const auto end = static_cast<std::uint32_t>(record.exponent_sets[ch].exponents.size());
            // The size of the exponent set gives the end bin, and chbwcod_for_end maps that end to
            // the 6-bit code.
            if (strategies[ch] != 0) writer.write(chbwcod_for_end(end), 6);
        }
    }
    if (cpl && first) {
        writer.write(record.cpl_exponent_set.first_exponent, 4);
        write_exponent_groups(writer, record.cpl_exponent_set);
    }
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
        // Strategy 0 reuses the previous block's exponents, so nothing is sent for that channel.
        if (strategies[ch] == 0) continue;
        writer.write(record.exponent_sets[ch].first_exponent, 4);
        write_exponent_groups(writer, record.exponent_sets[ch]);
        writer.write(0, 2);  // gainrng
    }
    // LFE exponents are sent only in block 0, matching lfeexpstr above, which is 1 there and 0
    // after.
    if (lfe_on && first) {
        writer.write(record.lfe_exponent_set.first_exponent, 4);
        write_exponent_groups(writer, record.lfe_exponent_set);
    }

    // The bit-allocation parameters are fixed constants sent once in block 0 and reused by every
    // later block.
    writer.write(first ? 1 : 0, 1);  // baie
    if (first) {
        writer.write(kSdcycod, 2);
        writer.write(kFdcycod, 2);
        writer.write(kSgaincod, 2);
        writer.write(kDbpbcod, 2);
        writer.write(kFloorcod, 3);
    }
    writer.write(csnroffst ? 1 : 0, 1);  // snroffste
    if (csnroffst) {
        writer.write(*csnroffst, 6);
        if (cpl) {
            writer.write(plan.cpl_fine_snr, 4);
            writer.write(kFgaincod, 3);
        }
        for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
            writer.write(plan.fine_snr[ch], 4);
            writer.write(kFgaincod, 3);
        }
        if (lfe_on) {
            // The LFE's fine SNR offset is stored after the full-bandwidth ones, at index
            // fbw_channels.
            writer.write(plan.fine_snr[fbw_channels], 4);
            writer.write(kFgaincod, 3);
        }
    }
    if (cpl) {
        // The coupling leak values go out once, in block 0.
        writer.write(first ? 1 : 0, 1);  // cplleake
        if (first) {
            writer.write(plan.cpl_fast_leak, 3);
            writer.write(plan.cpl_slow_leak, 3);
        }
    }
    // No delta bit allocation and no skip field are ever sent.
    writer.write(0, 1);  // deltbaie
    writer.write(0, 1);  // skiple
}

}  // namespace tq::ac3

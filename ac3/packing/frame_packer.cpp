#include "ac3/packing/frame_packer.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ac3/alloc/bit_allocation.h"
#include "ac3/bitstream/bitrate_table.h"
#include "ac3/bitstream/frame_layout.h"
#include "ac3/packing/audio_block_writer.h"

namespace tq::ac3 {
namespace {

constexpr const char* k_payload_overflow = "mantissa payload exceeds selected AC-3 frame size";

struct FrameShape {
    Ac3BitrateInfo rate;
    std::uint8_t acmod;
    std::uint32_t fbw_channels;
    bool lfe_on;
};

FrameShape frame_shape(std::uint32_t bitrate_kbps, std::uint32_t channels) {
    if (channels != 1 && channels != 2 && channels != 6) {
        throw std::runtime_error("non-silent milestone currently supports mono/stereo/canonical 5.1 only");
    }
    const Ac3BitrateInfo rate = lookup_bitrate(bitrate_kbps);
    return {rate, acmod_for_channels(channels), channels == 6 ? 5u : channels, channels == 6};
}

// syncinfo, bsi and the six blocks. A channel that reuses its exponents in
// a block gets the same baps as in the block before (same exponents, same
// offsets), so only blocks that send new exponents run the allocation; the
// coupling channel and the LFE send theirs in block 0 only.
void write_frame_body(BitWriter& writer, std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                      const FrameShape& shape, std::int32_t dialnorm_db, std::uint8_t csnroffst) {
    write_syncinfo(writer, shape.rate);
    write_bsi(writer, shape.acmod, shape.lfe_on, dialnorm_db);
    std::vector<std::vector<std::uint8_t>> baps;
    for (std::uint32_t b = 0; b < 6; ++b) {
        const bool rematrix_changed = b > 0 && blocks[b].rematrix_flags != blocks[b - 1].rematrix_flags;
        if (b == 0) {
            baps = block_baps(shape.fbw_channels, shape.lfe_on, blocks[0], plan, csnroffst);
        } else {
            std::size_t index = 0;
            for (std::uint32_t ch = 0; ch < shape.fbw_channels; ++ch) {
                if (plan.exponent_strategies[b][ch] != 0) {
                    baps[index] = compute_bap(blocks[b].exponent_sets[ch].exponents, 0, plan.endmant[ch],
                                              encoder_bit_alloc_params(csnroffst, plan.fine_snr[ch]));
                }
                index += (ch == 0 && plan.coupling.enabled) ? 2 : 1;
            }
        }
        write_audio_block(writer, b, shape.acmod, shape.fbw_channels, shape.lfe_on, blocks[b], plan, csnroffst,
                          rematrix_changed, baps);
    }
}

bool full_pack_probes() {
    const char* value = std::getenv("TQAC3_FULL_PACK_PROBES");
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

bool is_overflow(const std::runtime_error& e) {
    return std::string(e.what()).find("exceeds selected AC-3 frame size") != std::string::npos;
}

}  // namespace

std::vector<std::uint8_t> pack_frame(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                     std::uint32_t bitrate_kbps, std::int32_t dialnorm_db, std::uint32_t channels,
                                     std::uint8_t csnroffst) {
    const FrameShape shape = frame_shape(bitrate_kbps, channels);
    BitWriter writer(shape.rate.frame_bytes, false);
    write_frame_body(writer, blocks, plan, shape, dialnorm_db, csnroffst);
    write_frame_end(writer, shape.rate, k_payload_overflow);
    return finish_frame(writer, shape.rate);
}

bool frame_fits(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t bitrate_kbps,
                std::int32_t dialnorm_db, std::uint32_t channels, std::uint8_t csnroffst) {
    const FrameShape shape = frame_shape(bitrate_kbps, channels);
    BitWriter writer(0, true);
    write_frame_body(writer, blocks, plan, shape, dialnorm_db, csnroffst);
    return writer.bit_count() <= 8u * shape.rate.frame_bytes - kFrameEndBits;
}

std::vector<std::uint8_t> fit_snr_and_pack(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                           std::uint32_t bitrate_kbps, std::int32_t dialnorm_db,
                                           std::uint32_t channels) {
    const bool full_probes = full_pack_probes();
    // A full pack, or nothing when the frame does not fit.
    auto try_pack = [&](std::uint8_t csnroffst, std::vector<std::uint8_t>& out) {
        try {
            out = pack_frame(blocks, plan, bitrate_kbps, dialnorm_db, channels, csnroffst);
            return true;
        } catch (const std::runtime_error& e) {
            if (!is_overflow(e)) throw;
            return false;
        }
    };
    auto fits = [&](std::uint8_t csnroffst) {
        if (!full_probes) return frame_fits(blocks, plan, bitrate_kbps, dialnorm_db, channels, csnroffst);
        std::vector<std::uint8_t> scratch;
        return try_pack(csnroffst, scratch);
    };

    // The first probe (63) is counted before it is packed (unless every probe
    // packs in full): a frame that does not fit there is never built.
    std::vector<std::uint8_t> frame;
    const bool may_fit_at_63 = full_probes || frame_fits(blocks, plan, bitrate_kbps, dialnorm_db, channels, 63);
    if (may_fit_at_63 && try_pack(63, frame)) return frame;
    if (!fits(0)) throw std::runtime_error("unable to fit AC-3 frame even at zero SNR allocation");
    int lo = 0;
    int hi = 62;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (fits(static_cast<std::uint8_t>(mid))) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    if (!try_pack(static_cast<std::uint8_t>(lo), frame)) throw std::runtime_error("internal AC-3 SNR fit inconsistency");
    return frame;
}

}  // namespace tq::ac3

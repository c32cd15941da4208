/*
 * Builds a constant-bitrate AC-3 frame that decodes to silence. make_silent_frame checks dialnorm
 * and then calls pack_silent_frame. pack_silent_frame looks up the frame size for the bitrate,
 * maps the channel count to acmod and LFE, writes sync info and BSI, and writes six audio blocks
 * through write_silent_block. It then closes the frame with write_frame_end and finish_frame.
 * Block 0 carries every exponent and allocation parameter, and blocks 1..5 write only the flags
 * that tell a decoder to keep them.
 */
#include "ac3/bitstream/silent_frame.h"

#include <stdexcept>

#include "ac3/bitstream/bit_allocation_codes.h"
#include "ac3/bitstream/bitrate_table.h"
#include "ac3/bitstream/frame_layout.h"

namespace tq::ac3 {

namespace {

// Values of the 2-bit chexpstr field: 0 keeps the previous block's exponents, 1 sends new D15
// exponents.
constexpr std::uint32_t kExpStrategyReuse = 0;
constexpr std::uint32_t kExpStrategyD15 = 1;
constexpr std::uint32_t kSilentExponent = 15;    // the largest exponent: coefficient 0
constexpr std::uint32_t kZeroDeltaGroup = 62;    // three exponent differences of 0 (25*2 + 5*2 + 2)
constexpr std::uint32_t kSilentChannelGroups = 24;  // chbwcod 0: 73 coefficients, (73 - 1) / 3 groups
constexpr std::uint32_t kLfeGroups = 2;          // 7 LFE coefficients

}  // namespace

// Both ends are accepted: -31 and -1 pass, while 0 and -32 throw.
void check_dialnorm(std::int32_t dialnorm_db) {
    if (dialnorm_db < -31 || dialnorm_db > -1) throw std::runtime_error("dialnorm must be -31..-1 dB");
}

// Fields follow the A/52 audio block order. A decoder reads blocks 1..5 against the state block 0
// set up, so block 0 must be written first in each frame.
void write_silent_block(BitWriter& writer, std::uint32_t block, std::uint32_t acmod, std::uint32_t fbw_channels,
                        bool lfe_on) {
    const bool first = block == 0;
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) writer.write(0, 1);  // blksw
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) writer.write(0, 1);  // dithflag
    writer.write(0, 1);                                                     // dynrnge
    // Only block 0 sends a coupling strategy, with coupling off; later blocks clear cplstre and
    // inherit it.
    writer.write(first ? 1 : 0, 1);                                         // cplstre
    if (first) writer.write(0, 1);                                          // cplinu
    // Rematrixing fields exist only in acmod 2 (2/0 stereo), so other modes skip them entirely.
    if (acmod == 2) {
        writer.write(first ? 1 : 0, 1);  // rematstr
        if (first) writer.write(0, 4);   // rematflg of the four bands
    }
    const std::uint32_t strategy = first ? kExpStrategyD15 : kExpStrategyReuse;
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) writer.write(strategy, 2);  // chexpstr
    // The LFE strategy field is a single bit, which still holds both strategy values 0 and 1.
    if (lfe_on) writer.write(strategy, 1);                                           // lfeexpstr
    if (first) {
        for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) writer.write(0, 6);  // chbwcod
        // Each full-bandwidth channel costs 4 + 24 * 7 + 2 = 174 bits here, so five channels take
        // 870 bits of block 0.
        for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
            writer.write(kSilentExponent, 4);
            for (std::uint32_t g = 0; g < kSilentChannelGroups; ++g) writer.write(kZeroDeltaGroup, 7);
            writer.write(0, 2);  // gainrng
        }
        // LFE exponents have no bandwidth code or gainrng: 4 + 2 * 7 = 18 bits.
        if (lfe_on) {
            writer.write(kSilentExponent, 4);
            for (std::uint32_t g = 0; g < kLfeGroups; ++g) writer.write(kZeroDeltaGroup, 7);
        }
    }
    // Bit allocation parameters appear only in block 0; blocks 1..5 clear baie and reuse them.
    writer.write(first ? 1 : 0, 1);  // baie
    if (first) {
        writer.write(kSdcycod, 2);
        writer.write(kFdcycod, 2);
        writer.write(kSgaincod, 2);
        writer.write(kDbpbcod, 2);
        writer.write(kFloorcod, 3);
    }
    writer.write(first ? 1 : 0, 1);  // snroffste
    if (first) {
        writer.write(0, 6);  // csnroffst
        // The LFE channel counts as one more coded channel. For 5.1, coded is 6, and the fine
        // offsets take 6 * 7 = 42 bits.
        const std::uint32_t coded = fbw_channels + (lfe_on ? 1 : 0);
        for (std::uint32_t ch = 0; ch < coded; ++ch) {
            writer.write(0, 4);  // fsnroffst
            writer.write(kFgaincod, 3);
        }
    }
    // With no delta allocation and no skip field, the block ends without any mantissa bits.
    writer.write(0, 1);  // deltbaie
    writer.write(0, 1);  // skiple
}

std::vector<std::uint8_t> pack_silent_frame(std::uint32_t bitrate_kbps, std::int32_t dialnorm_db,
                                            std::uint32_t channels) {
    const Ac3BitrateInfo rate = lookup_bitrate(bitrate_kbps);
    const std::uint8_t acmod = acmod_for_channels(channels);
    // A count of 6 is the only one that turns on the LFE channel.
    const bool lfe_on = channels == 6;
    const std::uint32_t fbw = fbw_channels_for_acmod(acmod);
    // The second argument is false, so this writer stores bytes rather than only counting bits. It
    // is sized to the full frame.
    BitWriter writer(rate.frame_bytes, false);
    write_syncinfo(writer, rate);
    write_bsi(writer, acmod, lfe_on, dialnorm_db);
    // An AC-3 frame always holds six audio blocks, numbered 0..5.
    for (std::uint32_t block = 0; block < 6; ++block) write_silent_block(writer, block, acmod, fbw, lfe_on);
    write_frame_end(writer, rate, "AC-3 side information exceeds selected frame size");
    return finish_frame(writer, rate);
}

std::vector<std::uint8_t> make_silent_frame(std::uint32_t channels, const Ac3EncoderOptions& options) {
    // pack_silent_frame does no dialnorm check of its own, so this is the call that refuses an
    // out-of-range dialnorm.
    check_dialnorm(options.dialnorm_db);
    return pack_silent_frame(options.bitrate_kbps, options.dialnorm_db, channels);
}

}  // namespace tq::ac3

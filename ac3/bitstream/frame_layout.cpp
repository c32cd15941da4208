/*
 * Writes the parts shared by every frame (syncinfo, BSI and the padded end) and finishes a frame
 * by checking its size and solving both CRCs. Frames go write_syncinfo, write_bsi, the audio
 * blocks, write_frame_end, then finish_frame.
 */
#include "ac3/bitstream/frame_layout.h"

#include <stdexcept>
#include <utility>

#include "ac3/bitstream/crc.h"

namespace tq::ac3 {

// Six channels are read as five full-bandwidth channels plus the LFE, so 5 and 6 share acmod 7.
std::uint8_t acmod_for_channels(std::uint32_t channels) {
    switch (channels) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 4: return 6;
        case 5:
        case 6: return 7;
        default: throw std::runtime_error("AC-3 supports 1..5 full-bandwidth channels plus optional LFE");
    }
}

std::uint32_t fbw_channels_for_acmod(std::uint32_t acmod) {
    // Masking to three bits keeps any input inside the eight-entry table.
    static constexpr std::uint32_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    return kChannels[acmod & 7];
}

void write_syncinfo(BitWriter& writer, const Ac3BitrateInfo& rate) {
    writer.write(kAc3SyncWord, 16);
    writer.write(0, 16);  // crc1, solved when the frame is complete
    writer.write(0, 2);   // fscod: 48 kHz
    writer.write(rate.frmsizecod, 6);
}

void write_bsi(BitWriter& writer, std::uint32_t acmod, bool lfe_on, std::int32_t dialnorm_db) {
    writer.write(kAc3Bsid, 5);
    writer.write(0, 3);  // bsmod: complete main
    writer.write(acmod, 3);
    // cmixlev is written only with three front channels (acmods 3, 5 and 7), surmixlev only with
    // surrounds (4..7), and dsurmod only in 2/0.
    if ((acmod & 1) && acmod != 1) writer.write(1, 2);  // cmixlev: -4.5 dB
    if (acmod & 4) writer.write(0, 2);                  // surmixlev: -3 dB
    if (acmod == 2) writer.write(0, 2);                 // dsurmod: not indicated
    writer.write(lfe_on ? 1 : 0, 1);
    // For example, -27 is written as 27; values below -31 or above 0 fail write's 5-bit check.
    writer.write(static_cast<std::uint32_t>(-static_cast<std::int64_t>(dialnorm_db)), 5);
    writer.write(0, 1);  // compre
    writer.write(0, 1);  // langcode
    writer.write(0, 1);  // audprodie
    writer.write(0, 1);  // copyrightb
    writer.write(1, 1);  // origbs
    writer.write(0, 1);  // timecod1e
    writer.write(0, 1);  // timecod2e
    writer.write(0, 1);  // addbsie
}

void write_frame_end(BitWriter& writer, const Ac3BitrateInfo& rate, const char* overflow_message) {
    const std::uint32_t frame_bits = 8u * rate.frame_bytes;
    // For example, 448 kbps gives 1792 bytes or 14336 bits, so the blocks may reach 14318 bits and
    // the padding fills up to that point.
    if (writer.bit_count() > frame_bits - kFrameEndBits) throw std::runtime_error(overflow_message);
    writer.write_zeros(frame_bits - kFrameEndBits - writer.bit_count());
    writer.write(0, 1);   // auxdatae
    writer.write(0, 1);   // crcrsv
    writer.write(0, 16);  // crc2, solved when the frame is complete
}

std::vector<std::uint8_t> finish_frame(BitWriter& writer, const Ac3BitrateInfo& rate) {
    // A counting writer stores no bytes, so it fails the size check here.
    std::vector<std::uint8_t> frame = std::move(writer.bytes());
    if (frame.size() != rate.frame_bytes || writer.bit_count() != 8u * rate.frame_bytes) {
        throw std::runtime_error("internal AC-3 frame packing size error");
    }
    patch_frame_crcs(frame, rate.frame_words);
    return frame;
}

}  // namespace tq::ac3

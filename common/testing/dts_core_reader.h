// Reads DTS Coherent Acoustics Core frames back, field by field, as a decoder
// walks them: for tests that check what an encoder wrote. It knows exactly the
// syntax our encoder may emit (no CRCs, no joint intensity, no dynamic range,
// linear ABITS and scale coding, direct codes for ABITS >= 8), and throws
// std::runtime_error on anything else, or when a frame does not parse to its
// end (a DSYNC that is not 0xFFFF, bits past the frame's size).
//
// It shares no code with the encoder's writers on purpose.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tq::testing {

// MSB-first bit reader over a byte span.
class MsbBitReader {
public:
    explicit MsbBitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint32_t read(unsigned width);        // width 0..32
    std::int32_t read_signed(unsigned width);  // two's complement, width 1..32
    std::size_t position() const { return position_; }
    std::size_t size_bits() const { return bytes_.size() * 8; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// The frame header's fields as stored (FSIZE holds frame bytes - 1).
struct DtsCoreHeaderFields {
    std::uint32_t sync = 0, ftype = 0, short_field = 0, cpf = 0, nblks = 0, fsize = 0, amode = 0, sfreq = 0,
                  rate = 0, reserved = 0, dynf = 0, timef = 0, auxf = 0, hdcd = 0, ext_audio_id = 0, ext_audio = 0,
                  aspf = 0, lff = 0, hflag = 0, filts = 0, vernum = 0, chist = 0, pcmr = 0, sumf = 0, sums = 0,
                  dialnorm = 0;
    std::uint32_t frame_bytes() const { return fsize + 1; }
};

// Counts as counts (subframes, channels, subbands), selectors as stored.
struct DtsCorePrimaryFields {
    std::uint32_t subframes = 0;
    std::uint32_t channels = 0;
    std::vector<std::uint32_t> subs, vqsub, joinx, thuff, shuff, bhuff;
    std::vector<std::array<std::uint32_t, 10>> sel;
    std::uint32_t adj_indices = 0;  // scale adjustment indices present (all must be 0)
    std::size_t bits = 0;
};

struct DtsCoreSubframeFields {
    std::uint32_t subsubframes = 0;  // SSC
    std::uint32_t psc = 0;
    std::vector<std::vector<std::uint32_t>> pmode, pvq, abits, tmode, scales, scales2;  // [channel][band]
    std::vector<std::vector<std::uint32_t>> hfvq;  // [channel][band - VQSUB]: 10-bit high-frequency VQ indices
    std::vector<std::int32_t> lfe_codes;
    std::uint32_t lfe_scale = 0;
    // [subsubframe][channel]: 8 codes per band < VQSUB, zeros where ABITS is 0.
    std::vector<std::vector<std::vector<std::int32_t>>> codes;
    std::size_t side_info_bits = 0;  // SSC through the scale factors
    std::size_t end_bit = 0;         // position after this subframe's DSYNC
};

struct DtsCoreFrameFields {
    DtsCoreHeaderFields header;
    DtsCorePrimaryFields primary;
    std::vector<DtsCoreSubframeFields> subframes;
    std::size_t payload_end_bit = 0;  // after the last DSYNC
    bool zero_after_payload = false;  // every bit from payload_end_bit to the frame's end is 0
};

// The 104-bit frame header at the start of `frame`.
DtsCoreHeaderFields read_dts_core_header(std::span<const std::uint8_t> frame);

// One whole frame; `frame` must hold exactly its FSIZE + 1 bytes.
DtsCoreFrameFields read_dts_core_frame(std::span<const std::uint8_t> frame);

// Splits a stream of back-to-back frames by sync word and FSIZE. Throws when a
// frame does not start with the sync word or runs past the end.
std::vector<std::span<const std::uint8_t>> split_dts_core_stream(std::span<const std::uint8_t> stream);

}  // namespace tq::testing

// Reads AC-3 (A/52) frames back as a decoder walks them, for tests that check
// what the encoder wrote: sync information, bit stream information and the six
// audio blocks, down to the mantissas, whose bit allocation it runs itself
// from the exponents and parameters it read. It shares no code with the
// encoder's writers or its bit allocation (only the standard's tables), and
// throws std::runtime_error on syntax it cannot follow: a bad sync word, a
// grouped exponent or mantissa code out of range, an exponent outside 0..24,
// bits past the frame's end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tq::ac3::test {

// One channel of one audio block (a full-bandwidth channel, the coupling
// channel or the LFE). Vectors are indexed by coefficient from 0 and hold
// `end` entries; entries below `start` are unused (the coupling channel
// starts at its begin frequency).
struct Ac3ChannelRead {
    std::uint8_t blksw = 0;
    std::uint8_t dithflag = 0;
    std::uint8_t in_coupling = 0;  // chincpl
    std::uint8_t expstr = 0;       // as sent in this block (0: reuse)
    std::uint8_t chbwcod = 0;      // in force (sent with new exponents of an uncoupled channel)
    std::uint8_t gainrng = 0;
    std::uint8_t fsnroffst = 0;
    std::uint8_t fgaincod = 0;
    std::uint8_t deltbae = 0;
    std::uint32_t start = 0;  // first coded coefficient
    std::uint32_t end = 0;    // one past the last (endmant, or the coupling begin when coupled)
    std::vector<std::uint8_t> exponents;  // in force in this block
    std::vector<std::uint8_t> bap;        // from the decoder's own bit allocation
    std::vector<double> mantissas;        // dequantised, -1..1 (0 where bap is 0)
};

struct Ac3BlockRead {
    std::array<Ac3ChannelRead, 5> channels;  // full-bandwidth channels, A/52 order
    Ac3ChannelRead coupling;                 // used when cplinu
    Ac3ChannelRead lfe;                      // used when lfeon
    std::uint8_t dynrnge = 0, dynrng = 0;
    std::uint8_t cplstre = 0, cplinu = 0, phsflginu = 0, cplbegf = 0, cplendf = 0;
    std::vector<std::uint8_t> cplbndstrc;                       // per sub-band
    std::array<std::uint8_t, 5> cplcoe{};                       // per channel, this block
    std::array<std::uint8_t, 5> mstrcplco{};                    // in force
    std::array<std::vector<std::uint8_t>, 5> cplcoexp, cplcomant;  // in force, per band
    std::vector<std::uint8_t> phsflg;                           // in force, per band
    std::uint8_t rematstr = 0;
    std::array<std::uint8_t, 4> rematflg{};  // in force
    std::uint8_t baie = 0, snroffste = 0, cplleake = 0, deltbaie = 0, skiple = 0;
    std::uint8_t sdcycod = 0, fdcycod = 0, sgaincod = 0, dbpbcod = 0, floorcod = 0;  // in force
    std::uint8_t csnroffst = 0;                                                       // in force
    std::uint8_t cplfleak = 0, cplsleak = 0;                                          // in force
    std::size_t mantissa_bits = 0;  // bits the block's mantissas took
};

struct Ac3FrameRead {
    std::uint16_t crc1 = 0;
    std::uint8_t fscod = 0, frmsizecod = 0;
    std::uint32_t frame_bytes = 0;
    std::uint8_t bsid = 0, bsmod = 0, acmod = 0, cmixlev = 0, surmixlev = 0, dsurmod = 0, lfeon = 0, dialnorm = 0;
    std::uint32_t nfchans = 0;
    std::array<Ac3BlockRead, 6> blocks;
    std::size_t end_of_blocks = 0;      // bit position after block 5's mantissas
    bool padding_is_zero = false;       // every bit from there up to the last 18 is 0
    std::uint8_t auxdatae = 0, crcrsv = 0;
    std::uint16_t crc2 = 0;
};

// Frame size in bytes for a 48 kHz frmsizecod (0..37).
std::uint32_t ac3_frame_bytes(std::uint8_t frmsizecod);

Ac3FrameRead read_ac3_frame(std::span<const std::uint8_t> frame);

// Every frame of an elementary stream, back to back.
std::vector<Ac3FrameRead> read_ac3_stream(std::span<const std::uint8_t> stream);

// The transform coefficients a decoder forms from one block (mantissa times
// 2^-exponent, the coupled channels' share of the coupling channel, then
// rematrixing undone): one vector of 256 per full-bandwidth channel, then the
// LFE's when present.
std::vector<std::vector<double>> ac3_block_coefficients(const Ac3FrameRead& frame, std::size_t block);

}  // namespace tq::ac3::test

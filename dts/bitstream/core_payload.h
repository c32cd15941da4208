// The payload records of a DTS Coherent Acoustics Core frame: the primary
// audio coding header, each subframe's side information, codes and
// quantisers, and the payload that holds them. Frame encoders and allocators
// fill them; payload_writer.h turns them into bits without deciding anything.
//
// Field names in capitals are the bitstream fields of the same name and hold
// the values as the standard defines them (SUBFS is the number of subframes,
// not SUBFS - 1; the writers subtract where the stream stores a value minus
// one).
#pragma once

#include <cstdint>
#include <vector>

#include "dts/quant/nfe_quantizer.h"

namespace tq::dts {

// Primary audio coding header. The number of primary channels (PCHS) is the
// size of SUBS; every per-channel vector has that size.
struct PrimaryAudioHeader {
    std::uint8_t SUBFS = 1;                      // subframes 1..16
    std::vector<std::uint8_t> SUBS;              // active subbands 2..32
    std::vector<std::uint8_t> VQSUB;             // subbands with direct codes 1..32
    std::vector<std::uint8_t> JOINX;             // 0..7; 0 wherever side information is written
    std::vector<std::uint8_t> THUFF;             // TMODE codebook 0..3
    std::vector<std::uint8_t> SHUFF;             // scale coding 0..6 (5: 6-bit, 6: 7-bit linear)
    std::vector<std::uint8_t> BHUFF;             // ABITS coding 0..6 (5: 4-bit, 6: 5-bit linear)
    std::vector<std::vector<std::uint8_t>> SEL;  // per channel, codebook selectors for ABITS 1..10
};

// Side information of one subframe. Per channel c: PMODE and PVQ have SUBS[c]
// entries; ABITS, TMODE, SCALES and SCALES2 have VQSUB[c].
struct SubframeSideInfo {
    std::uint8_t SSC = 1;  // subsubframes 1..4
    std::uint8_t PSC = 0;  // partial-subsubframe samples; always 0
    std::vector<std::vector<std::uint8_t>> PMODE;    // prediction on (1) / off (0)
    std::vector<std::vector<std::uint16_t>> PVQ;     // VQ row 0..4095; 0 where PMODE is 0
    std::vector<std::vector<std::uint8_t>> ABITS;    // 0..26
    std::vector<std::vector<std::uint8_t>> TMODE;    // transient subsubframe 0..3
    std::vector<std::vector<std::uint8_t>> SCALES;   // scale index (before the transient)
    std::vector<std::vector<std::uint8_t>> SCALES2;  // scale index from the transient on; 0 where TMODE is 0
};

struct CoreSubframe {
    SubframeSideInfo side;
    // [channel]: 8 codes per subband for the VQSUB[c] subbands, subband-major
    // (subband n's codes at 8n..8n+7).
    std::vector<std::vector<std::int32_t>> codes;
    // [channel][subband < VQSUB[c]]: the quantiser each subband was coded with.
    std::vector<std::vector<QuantizerChoice>> quantizers;
    std::vector<std::uint8_t> lfe_codes;  // 2 x LFF x SSC LFE codes (two's complement bytes)
    std::uint8_t lfe_scale_index = 0;     // index into the 7-bit scale table
};

struct CorePayload {
    PrimaryAudioHeader header;
    std::vector<CoreSubframe> subframes;  // exactly SUBFS when written
    std::uint8_t LFF = 0;                 // 0, 1 or 2: governs the LFE bytes of each subframe
};

}  // namespace tq::dts

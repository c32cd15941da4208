// The records that describe one DTS Coherent Acoustics Core frame as tq-dts
// writes it. Frame encoders fill them; the writers (frame_header_writer.h,
// primary_header_writer.h, side_info_writer.h, payload_writer.h) turn them into
// bits without deciding anything.
//
// Field names in capitals are the bitstream fields of the same name and hold
// the values as the standard defines them (SUBFS is the number of subframes,
// not SUBFS - 1; the writers subtract where the stream stores a value minus
// one).
#pragma once

#include <cstdint>
#include <vector>

#include "dts/frame/adpcm_rate_result.h"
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

// One Core frame being built. Defaults are those of every frame tq-dts writes.
struct DtsCoreFrame {
    std::uint8_t FTYPE = 1;   // normal frame
    std::uint8_t SHORT = 31;  // no deficit samples
    std::uint8_t CPF = 0;     // no CRC
    std::uint8_t NBLKS = 31;  // 32 blocks of 32 samples
    std::uint16_t FSIZE = 0;  // frame size in bytes (the stream stores FSIZE - 1); 96..16384
    std::uint8_t AMODE = 2;
    std::uint32_t sample_rate = 48000;  // Hz
    std::uint32_t bit_rate = 1411200;   // bit/s
    std::uint8_t DYNF = 0;
    std::uint8_t TIMEF = 0;
    std::uint8_t AUXF = 0;
    std::uint8_t HDCD = 0;
    std::uint8_t EXT_AUDIO_ID = 0;
    std::uint8_t EXT_AUDIO = 0;
    std::uint8_t ASPF = 0;
    std::uint8_t LFF = 0;
    std::uint8_t HFLAG = 0;
    std::uint8_t FILTS = 0;
    std::uint8_t VERNUM = 7;
    std::uint8_t CHIST = 0;
    std::uint32_t pcm_resolution_bits = 24;  // source PCM resolution: 16, 20 or 24
    std::uint8_t ES = 0;
    std::uint8_t SUMF = 0;
    std::uint8_t SUMS = 0;
    std::uint8_t DIALNORM = 0;

    CorePayload payload;
    std::vector<std::uint8_t> frame_bytes;  // the serialised frame, exactly the target size
    std::uint32_t bit_count = 0;            // header + payload bits before the final byte alignment
    AdpcmRateResult adpcm_rate;             // set by the rate-optimised stereo frame encoder
};

}  // namespace tq::dts

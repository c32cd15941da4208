/*
 * Parses 48 kHz AC-3 frames with an MSB-first bit reader. read_ac3_frame checks the sync word and
 * frame size, then reads the bit stream information, six audio blocks, the padding and the frame's
 * last 18 bits. Each block starts as a copy of the one before, so fields a block omits stay in
 * force; it then reads coupling, rematrixing, exponents, allocation parameters and delta segments.
 * It then runs a52_bap through allocate and reads the mantissas, whose grouped codes can span
 * channels. ac3_block_coefficients later turns one stored block into transform coefficients.
 * Blocks have to be read in order, since each one inherits from its predecessor.
 */
#include "ac3/testing/ac3_frame_reader.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "ac3/testing/a52_bit_allocation.h"
#include "testing/dts_core_reader.h"

namespace tq::ac3::test {
namespace {

using tq::testing::MsbBitReader;

// Every syntax error becomes a std::runtime_error with a common prefix.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("AC-3 frame reader: " + what); }

// Indexed by frmsizecod / 2, so each pair of codes shares a rate.
constexpr std::uint32_t kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                     192, 224, 256, 320, 384, 448, 512, 576, 640};

// Full-bandwidth channels per acmod.
constexpr std::uint32_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

std::uint8_t read8(MsbBitReader& r, unsigned width) { return static_cast<std::uint8_t>(r.read(width)); }

// The three values of a 7-bit grouped exponent code, as differences -2..2.
std::array<int, 3> exponent_deltas(std::uint32_t code) {
    // Each code packs three digits in base 5. For example, code 62 gives 2, 2, 2, so all three
    // deltas are 0, and code 124 gives +2 three times.
    if (code > 124) fail("grouped exponent code " + std::to_string(code) + " above 124");
    return {static_cast<int>(code / 25) - 2, static_cast<int>(code % 25 / 5) - 2, static_cast<int>(code % 5) - 2};
}

// Decodes `groups` grouped codes that follow the absolute value `reference`
// into exponents for coefficients first..first + 3 * groups * size - 1, each
// value repeated `size` times.
void decode_exponents(MsbBitReader& r, int reference, std::uint32_t groups, unsigned size, std::uint32_t first,
                      std::vector<std::uint8_t>& out) {
    // Each delta applies to the running value, so every exponent builds on the one before; the
    // range check runs on each step.
    int value = reference;
    std::uint32_t k = first;
    for (std::uint32_t g = 0; g < groups; ++g) {
        for (int d : exponent_deltas(r.read(7))) {
            value += d;
            if (value < 0 || value > 24) fail("exponent " + std::to_string(value) + " outside 0..24");
            for (unsigned i = 0; i < size; ++i) {
                // Writes past out.size() are dropped, because group counts can round up beyond a
                // channel's end.
                if (k < out.size()) out[k] = static_cast<std::uint8_t>(value);
                ++k;
            }
        }
    }
}

// Strategy 1 gives 1, strategy 2 gives 2, and any other value gives 4; callers only pass nonzero
// strategies.
unsigned group_size(std::uint8_t strategy) { return strategy == 1 ? 1u : (strategy == 2 ? 2u : 4u); }

// A/52's bit allocation of one channel from what was read.
void allocate(Ac3ChannelRead& ch, const Ac3BlockRead& b, bool coupling_channel, const A52DeltaSegments* delta) {
    // With no coded coefficients, bap is `end` zeros and no allocation runs.
    if (ch.end <= ch.start) {
        ch.bap.assign(ch.end, 0);
        return;
    }
    const BitAllocParams p{b.sdcycod, b.fdcycod, b.sgaincod, b.dbpbcod, b.floorcod, ch.fgaincod, b.csnroffst, ch.fsnroffst};
    // Delta segments apply only when deltbae is 0 or 1; read_block sets 2 when the block sends no
    // delta information.
    const bool apply_delta = delta != nullptr && (ch.deltbae == 0 || ch.deltbae == 1);
    ch.bap = a52_bap(embedded_a52_tables(), ch.exponents, static_cast<int>(ch.start), static_cast<int>(ch.end), p,
                     coupling_channel, b.cplfleak, b.cplsleak, apply_delta ? delta : nullptr);
}

// One kind of grouped mantissa (bap 1, 2 or 4): `count` values of `levels`
// levels share a code of `width` bits. Groups run across the channels of a
// block.
struct Group {
    // width is bits per code, count is values per code, levels is values per digit; `left` counts
    // values of the current code not yet taken.
    unsigned width, count, levels;
    std::array<double, 3> values{};
    unsigned left = 0;
};

// Maps codes 0..levels - 1 evenly onto (-1, 1). For example, with 3 levels, codes 0, 1 and 2 give
// -2/3, 0 and 2/3.
double level(int code, int levels) { return static_cast<double>(2 * code - (levels - 1)) / levels; }

double next_in_group(MsbBitReader& r, Group& g) {
    // A new code is read only once the previous group is used up. Its digits fill `values` from
    // the last slot backward, so the most significant digit comes out first. For example, b1 code
    // 5 (0, 1, 2 in base 3) gives -2/3, 0, 2/3.
    if (g.left == 0) {
        std::uint32_t code = r.read(g.width);
        unsigned largest = 1;
        for (unsigned i = 0; i < g.count; ++i) largest *= g.levels;
        // `largest` is levels to the power count: 27, 125 or 121.
        if (code >= largest) fail("grouped mantissa code " + std::to_string(code) + " out of range");
        for (unsigned i = g.count; i-- > 0;) {
            g.values[i] = level(static_cast<int>(code % g.levels), static_cast<int>(g.levels));
            code /= g.levels;
        }
        g.left = g.count;
    }
    return g.values[g.count - g.left--];
}

struct Groups {
    // 5 bits carry three 3-level values, 7 bits three 5-level values, and 7 bits two 11-level
    // values. One Groups serves a whole block, so a partly used code carries over to the next
    // channel.
    Group b1{5, 3, 3}, b2{7, 3, 5}, b4{7, 2, 11};
};

// Adds the bits this mantissa took to `bits`; bap 0 reads nothing.
double read_mantissa(MsbBitReader& r, std::uint8_t bap, Groups& g, std::size_t& bits) {
    const std::size_t before = r.position();
    double value = 0.0;
    switch (bap) {
        case 0: return 0.0;
        case 1: value = next_in_group(r, g.b1); break;
        case 2: value = next_in_group(r, g.b2); break;
        case 4: value = next_in_group(r, g.b4); break;
        case 3: {
            const std::uint32_t code = r.read(3);
            if (code > 6) fail("bap 3 code 7");
            value = level(static_cast<int>(code), 7);
            break;
        }
        case 5: {
            const std::uint32_t code = r.read(4);
            if (code > 14) fail("bap 5 code 15");
            value = level(static_cast<int>(code), 15);
            break;
        }
        default: {
            // Baps 6..13 read bap - 1 bits, 14 reads 14 bits and higher values read 16. The signed
            // value is scaled by 2^-(width - 1); for example, bap 6 reads 5 bits, and -16 gives
            // -1.
            const unsigned width = bap <= 13 ? bap - 1u : (bap == 14 ? 14u : 16u);
            value = std::ldexp(static_cast<double>(r.read_signed(width)), -static_cast<int>(width - 1));
            break;
        }
    }
    bits += r.position() - before;
    return value;
}

void read_mantissas(MsbBitReader& r, Ac3ChannelRead& ch, Groups& g, std::size_t& bits) {
    // Entries below `start` stay 0.
    ch.mantissas.assign(ch.end, 0.0);
    for (std::uint32_t k = ch.start; k < ch.end; ++k) ch.mantissas[k] = read_mantissa(r, ch.bap[k], g, bits);
}

void read_delta(MsbBitReader& r, A52DeltaSegments& d) {
    // A 3-bit count plus one gives 1..8 segments of a 5-bit offset, 4-bit length and 3-bit ba
    // each; earlier contents are discarded.
    const unsigned segments = r.read(3) + 1u;
    d = {};
    for (unsigned s = 0; s < segments; ++s) {
        d.offset.push_back(static_cast<int>(r.read(5)));
        d.length.push_back(static_cast<int>(r.read(4)));
        d.ba.push_back(static_cast<int>(r.read(3)));
    }
}

void read_bsi(MsbBitReader& r, Ac3FrameRead& f) {
    f.bsid = read8(r, 5);
    if (f.bsid > 8) fail("bsid " + std::to_string(f.bsid) + " is not AC-3");
    f.bsmod = read8(r, 3);
    f.acmod = read8(r, 3);
    // cmixlev comes with odd acmod values other than 1, surmixlev with acmod bit 2 set, and
    // dsurmod with acmod 2.
    if ((f.acmod & 1) && f.acmod != 1) f.cmixlev = read8(r, 2);
    if (f.acmod & 4) f.surmixlev = read8(r, 2);
    if (f.acmod == 2) f.dsurmod = read8(r, 2);
    f.lfeon = read8(r, 1);
    f.nfchans = kChannels[f.acmod];
    // Acmod 0 repeats these fields for its second channel; only the first dialnorm is kept, and
    // the other optional fields are read and discarded.
    for (int pass = 0; pass < (f.acmod == 0 ? 2 : 1); ++pass) {
        const std::uint8_t dialnorm = read8(r, 5);
        if (pass == 0) f.dialnorm = dialnorm;
        if (r.read(1)) r.read(8);  // compre, compr
        if (r.read(1)) r.read(8);  // langcode, langcod
        if (r.read(1)) r.read(7);  // audprodie, mixlevel and roomtyp
    }
    r.read(1);                 // copyrightb
    r.read(1);                 // origbs
    if (r.read(1)) r.read(14);  // timecod1e
    if (r.read(1)) r.read(14);  // timecod2e
    if (r.read(1)) {            // addbsie
        // The additional information is length + 1 bytes, skipped.
        const unsigned length = r.read(6) + 1u;
        for (unsigned i = 0; i < length; ++i) r.read(8);
    }
}

void read_block(MsbBitReader& r, Ac3FrameRead& f, std::size_t index) {
    Ac3BlockRead& b = f.blocks[index];
    const Ac3BlockRead* previous = index > 0 ? &f.blocks[index - 1] : nullptr;
    // Per-block flags and exponent strategies are cleared after the copy, so only values marked
    // "in force" carry over.
    if (previous != nullptr) {
        // Everything a block may leave out is carried over from the block before.
        b = *previous;
        b.cplcoe = {};
        b.rematstr = b.baie = b.snroffste = b.cplleake = b.deltbaie = b.skiple = 0;
        b.cplstre = 0;
        b.dynrnge = 0;
        b.mantissa_bits = 0;
        for (auto& ch : b.channels) ch.expstr = 0;
        b.coupling.expstr = 0;
        b.lfe.expstr = 0;
    }
    const std::uint32_t n = f.nfchans;
    for (std::uint32_t ch = 0; ch < n; ++ch) b.channels[ch].blksw = read8(r, 1);
    for (std::uint32_t ch = 0; ch < n; ++ch) b.channels[ch].dithflag = read8(r, 1);
    b.dynrnge = read8(r, 1);
    if (b.dynrnge) b.dynrng = read8(r, 8);
    // Acmod 0's second dynamic range word is read and discarded.
    if (f.acmod == 0 && r.read(1)) r.read(8);  // dynrng2e, dynrng2

    b.cplstre = read8(r, 1);
    if (b.cplstre) {
        b.cplinu = read8(r, 1);
        if (b.cplinu) {
            for (std::uint32_t ch = 0; ch < n; ++ch) b.channels[ch].in_coupling = read8(r, 1);
            b.phsflginu = f.acmod == 2 ? read8(r, 1) : 0;
            b.cplbegf = read8(r, 4);
            b.cplendf = read8(r, 4);
            // cplendf + 3 must reach cplbegf. For example, cplbegf 0 and cplendf 2 give 5
            // sub-bands. cplbndstrc[0] stays 0, and a 1 merges a sub-band into the band before it.
            if (b.cplendf + 3 < b.cplbegf) fail("coupling ends before it begins");
            const unsigned subbands = 3u + b.cplendf - b.cplbegf;
            b.cplbndstrc.assign(subbands, 0);
            for (unsigned s = 1; s < subbands; ++s) b.cplbndstrc[s] = read8(r, 1);
        } else {
            for (std::uint32_t ch = 0; ch < n; ++ch) b.channels[ch].in_coupling = 0;
        }
    } else if (index == 0) {
        // Block 0 has nothing to inherit, so it must send every strategy and parameter set checked
        // below.
        fail("block 0 without coupling strategy");
    }
    unsigned cpl_bands = 0;
    if (b.cplinu) {
        // Bands are sub-bands minus merged ones: 5 sub-bands with two flags set give 3 bands.
        cpl_bands = static_cast<unsigned>(b.cplbndstrc.size());
        for (std::uint8_t s : b.cplbndstrc) cpl_bands -= s;
        bool any = false;
        for (std::uint32_t ch = 0; ch < n; ++ch) {
            if (!b.channels[ch].in_coupling) continue;
            // Coordinates are read only for coupled channels flagged here; other channels keep
            // those copied from the previous block.
            b.cplcoe[ch] = read8(r, 1);
            if (!b.cplcoe[ch]) continue;
            any = true;
            b.mstrcplco[ch] = read8(r, 2);
            b.cplcoexp[ch].assign(cpl_bands, 0);
            b.cplcomant[ch].assign(cpl_bands, 0);
            for (unsigned band = 0; band < cpl_bands; ++band) {
                b.cplcoexp[ch][band] = read8(r, 4);
                b.cplcomant[ch][band] = read8(r, 4);
            }
        }
        if (f.acmod == 2 && b.phsflginu && any) {
            b.phsflg.assign(cpl_bands, 0);
            for (unsigned band = 0; band < cpl_bands; ++band) b.phsflg[band] = read8(r, 1);
        }
    }
    if (f.acmod == 2) {
        b.rematstr = read8(r, 1);
        if (b.rematstr) {
            unsigned bands = 4;
            // Rematrixing covers 4 bands, or 3 when coupling begins at cplbegf 1 or 2, or 2 when
            // it begins at 0.
            if (b.cplinu && b.cplbegf <= 2) bands = b.cplbegf == 0 ? 2 : 3;
            b.rematflg = {};
            for (unsigned i = 0; i < bands; ++i) b.rematflg[i] = read8(r, 1);
        }
    }

    // For example, cplbegf 0 and cplendf 2 give coefficients 37..96, that is 5 sub-bands of 12.
    const std::uint32_t cpl_begin = 37u + 12u * b.cplbegf;
    const std::uint32_t cpl_end = 37u + 12u * (b.cplendf + 3u);
    if (b.cplinu) b.coupling.expstr = read8(r, 2);
    for (std::uint32_t ch = 0; ch < n; ++ch) b.channels[ch].expstr = read8(r, 2);
    if (f.lfeon) b.lfe.expstr = read8(r, 1);
    if (index == 0) {
        for (std::uint32_t ch = 0; ch < n; ++ch) {
            if (b.channels[ch].expstr == 0) fail("exponent reuse in block 0");
        }
        if (b.cplinu && b.coupling.expstr == 0) fail("coupling exponent reuse in block 0");
        if (f.lfeon && b.lfe.expstr == 0) fail("LFE exponent reuse in block 0");
    }
    for (std::uint32_t ch = 0; ch < n; ++ch) {
        Ac3ChannelRead& c = b.channels[ch];
        if (c.expstr == 0) continue;
        // A coupled channel ends at the coupling begin and sends no chbwcod. Otherwise end = 37 +
        // 3 × (chbwcod + 12): chbwcod 0 gives 73 and chbwcod 60 gives 253.
        if (c.in_coupling && b.cplinu) {
            c.end = cpl_begin;
        } else {
            c.chbwcod = read8(r, 6);
            if (c.chbwcod > 60) fail("chbwcod above 60");
            c.end = 37u + 3u * (c.chbwcod + 12u);
        }
    }
    if (b.cplinu && b.coupling.expstr != 0) {
        Ac3ChannelRead& c = b.coupling;
        c.start = cpl_begin;
        c.end = cpl_end;
        c.exponents.assign(cpl_end, 0);
        // The 4-bit absolute value, doubled, is the start of the running value and is not stored.
        // Each group covers 3 × size coefficients: 60 coefficients with strategy 1 take 20 groups.
        const int reference = static_cast<int>(r.read(4)) << 1;
        const unsigned size = group_size(c.expstr);
        decode_exponents(r, reference, (cpl_end - cpl_begin) / (3 * size), size, cpl_begin, c.exponents);
    }
    for (std::uint32_t ch = 0; ch < n; ++ch) {
        Ac3ChannelRead& c = b.channels[ch];
        if (c.expstr == 0) continue;
        c.start = 0;
        c.exponents.assign(c.end, 0);
        const int absolute = static_cast<int>(r.read(4));
        c.exponents[0] = static_cast<std::uint8_t>(absolute);
        const unsigned size = group_size(c.expstr);
        // For example, end 253 takes 84 groups with strategy 1, 42 with strategy 2 and 21 with
        // strategy 3, each covering the 252 coefficients after the absolute first one.
        const std::uint32_t groups = c.expstr == 1 ? (c.end - 1) / 3 : (c.expstr == 2 ? (c.end + 2) / 6 : (c.end + 8) / 12);
        decode_exponents(r, absolute, groups, size, 1, c.exponents);
        c.gainrng = read8(r, 2);
    }
    if (f.lfeon && b.lfe.expstr != 0) {
        Ac3ChannelRead& c = b.lfe;
        c.start = 0;
        // The LFE has 7 coefficients: the absolute first one plus two groups of three.
        c.end = 7;
        c.exponents.assign(7, 0);
        const int absolute = static_cast<int>(r.read(4));
        c.exponents[0] = static_cast<std::uint8_t>(absolute);
        decode_exponents(r, absolute, 2, 1, 1, c.exponents);
    }

    b.baie = read8(r, 1);
    if (b.baie) {
        b.sdcycod = read8(r, 2);
        b.fdcycod = read8(r, 2);
        b.sgaincod = read8(r, 2);
        b.dbpbcod = read8(r, 2);
        b.floorcod = read8(r, 3);
    } else if (index == 0) {
        fail("block 0 without bit allocation parameters");
    }
    b.snroffste = read8(r, 1);
    if (b.snroffste) {
        b.csnroffst = read8(r, 6);
        if (b.cplinu) {
            b.coupling.fsnroffst = read8(r, 4);
            b.coupling.fgaincod = read8(r, 3);
        }
        for (std::uint32_t ch = 0; ch < n; ++ch) {
            b.channels[ch].fsnroffst = read8(r, 4);
            b.channels[ch].fgaincod = read8(r, 3);
        }
        if (f.lfeon) {
            b.lfe.fsnroffst = read8(r, 4);
            b.lfe.fgaincod = read8(r, 3);
        }
    } else if (index == 0) {
        fail("block 0 without SNR offsets");
    }
    if (b.cplinu) {
        b.cplleake = read8(r, 1);
        if (b.cplleake) {
            b.cplfleak = read8(r, 3);
            b.cplsleak = read8(r, 3);
        }
    }
    // Channels without new segments keep empty ones, which shift nothing.
    std::array<A52DeltaSegments, 5> deltas;
    A52DeltaSegments cpl_delta;
    b.deltbaie = read8(r, 1);
    if (b.deltbaie) {
        if (b.cplinu) b.coupling.deltbae = read8(r, 2);
        for (std::uint32_t ch = 0; ch < n; ++ch) b.channels[ch].deltbae = read8(r, 2);
        if (b.cplinu && b.coupling.deltbae == 1) read_delta(r, cpl_delta);
        for (std::uint32_t ch = 0; ch < n; ++ch) {
            if (b.channels[ch].deltbae == 1) read_delta(r, deltas[ch]);
        }
    } else {
        // Without new delta information none applies (this reader keeps no
        // segments from earlier blocks: our encoder never sends any).
        b.coupling.deltbae = 2;
        for (std::uint32_t ch = 0; ch < n; ++ch) b.channels[ch].deltbae = 2;
    }
    b.skiple = read8(r, 1);
    if (b.skiple) {
        // A 9-bit byte count of skip data, read and discarded.
        const unsigned length = r.read(9);
        for (unsigned i = 0; i < length; ++i) r.read(8);
    }

    // Bit allocation and mantissas, in stream order: each channel, the
    // coupling channel after the first coupled one, then the LFE.
    Groups groups;
    // Allocation must follow all the parameters above, because each bap sets how many bits its
    // mantissa reads. The coupling channel is allocated and read once, right after the first
    // coupled channel.
    bool coupling_done = false;
    for (std::uint32_t ch = 0; ch < n; ++ch) {
        Ac3ChannelRead& c = b.channels[ch];
        allocate(c, b, false, b.deltbaie ? &deltas[ch] : nullptr);
        read_mantissas(r, c, groups, b.mantissa_bits);
        if (b.cplinu && c.in_coupling && !coupling_done) {
            allocate(b.coupling, b, true, b.deltbaie ? &cpl_delta : nullptr);
            read_mantissas(r, b.coupling, groups, b.mantissa_bits);
            coupling_done = true;
        }
    }
    if (f.lfeon) {
        allocate(b.lfe, b, false, nullptr);
        read_mantissas(r, b.lfe, groups, b.mantissa_bits);
    }
}

}  // namespace

std::uint32_t ac3_frame_bytes(std::uint8_t frmsizecod) {
    if (frmsizecod > 37) fail("frmsizecod above 37");
    // For example, frmsizecod 28 or 29 selects 384 kbps, giving 1536 bytes.
    return 4u * kKbps[frmsizecod / 2];
}

Ac3FrameRead read_ac3_frame(std::span<const std::uint8_t> frame) {
    MsbBitReader r(frame);
    Ac3FrameRead f;
    if (r.read(16) != 0x0B77) fail("no sync word");
    f.crc1 = static_cast<std::uint16_t>(r.read(16));
    f.fscod = read8(r, 2);
    if (f.fscod != 0) fail("sample rate code other than 48 kHz");
    f.frmsizecod = read8(r, 6);
    f.frame_bytes = ac3_frame_bytes(f.frmsizecod);
    if (frame.size() < f.frame_bytes) fail("frame shorter than its size code");
    // A second reader limited to frame_bytes bytes re-reads from the start, skipping the 40 header
    // bits already checked.
    MsbBitReader body(frame.first(f.frame_bytes));
    body.read(32);  // sync word and crc1
    body.read(8);   // fscod and frmsizecod
    read_bsi(body, f);
    for (std::size_t b = 0; b < 6; ++b) read_block(body, f, b);
    f.end_of_blocks = body.position();
    // The last 18 bits are auxdatae, crcrsv and crc2; blocks may not reach them, and the bits in
    // between are padding.
    const std::size_t tail = 8 * std::size_t{f.frame_bytes} - 18;
    if (f.end_of_blocks > tail) fail("audio blocks run into the frame's last 18 bits");
    f.padding_is_zero = true;
    while (body.position() < tail) f.padding_is_zero = f.padding_is_zero && body.read(1) == 0;
    f.auxdatae = read8(body, 1);
    f.crcrsv = read8(body, 1);
    f.crc2 = static_cast<std::uint16_t>(body.read(16));
    return f;
}

std::vector<Ac3FrameRead> read_ac3_stream(std::span<const std::uint8_t> stream) {
    std::vector<Ac3FrameRead> frames;
    std::size_t at = 0;
    // Frames follow each other directly; each step advances by the frame's own size, and a short
    // final frame throws.
    while (at < stream.size()) {
        frames.push_back(read_ac3_frame(stream.subspan(at)));
        at += frames.back().frame_bytes;
    }
    return frames;
}

std::vector<std::vector<double>> ac3_block_coefficients(const Ac3FrameRead& frame, std::size_t block) {
    // at() throws for a block index of 6 or more.
    const Ac3BlockRead& b = frame.blocks.at(block);
    std::vector<std::vector<double>> out;
    for (std::uint32_t ch = 0; ch < frame.nfchans; ++ch) {
        const Ac3ChannelRead& c = b.channels[ch];
        std::vector<double> x(256, 0.0);
        // Each coefficient is the mantissa times 2^-exponent, up to the channel's end.
        for (std::uint32_t k = 0; k < c.end; ++k) x[k] = std::ldexp(c.mantissas[k], -c.exponents[k]);
        if (b.cplinu && c.in_coupling) {
            // Sub-bands of 12 coefficients, merged into bands by the band
            // structure; each band scaled by the channel's coordinate.
            const Ac3ChannelRead& cpl = b.coupling;
            unsigned band = 0;
            for (std::size_t s = 0; s < b.cplbndstrc.size(); ++s) {
                // A sub-band with its flag clear opens the next band; a set flag keeps the band.
                if (s > 0 && !b.cplbndstrc[s]) ++band;
                const unsigned e = b.cplcoexp[ch][band];
                const unsigned m = b.cplcomant[ch][band];
                // Exponent 15 uses m / 16, and any other uses (m + 16) / 32. For example, e = 0, m
                // = 0 and mstrcplco 0 give 0.5 × 8 = 4.
                const double mantissa = e == 15 ? m / 16.0 : (m + 16) / 32.0;
                double coordinate = std::ldexp(mantissa, -static_cast<int>(e + 3u * b.mstrcplco[ch])) * 8.0;
                // In 2/0 mode, a set phase flag negates the right channel's coordinate for that
                // band.
                if (frame.acmod == 2 && ch == 1 && b.phsflginu && band < b.phsflg.size() && b.phsflg[band]) {
                    coordinate = -coordinate;
                }
                // Sub-band s covers the 12 coefficients from the coupling start + 12 × s.
                const std::uint32_t first = cpl.start + 12u * static_cast<std::uint32_t>(s);
                for (std::uint32_t k = first; k < first + 12; ++k) {
                    x[k] = std::ldexp(cpl.mantissas[k], -cpl.exponents[k]) * coordinate;
                }
            }
        }
        out.push_back(std::move(x));
    }
    if (frame.acmod == 2) {
        // Rematrixing undone: left = sum + difference, right = sum - difference,
        // up to the coupling begin or the narrower channel's end.
        static constexpr std::uint32_t kBands[5] = {13, 25, 37, 61, 253};
        // Rematrix bands run 13..24, 25..36, 37..60 and 61..252, each cut at the limit.
        const std::uint32_t limit = b.cplinu ? 37u + 12u * b.cplbegf : std::min(b.channels[0].end, b.channels[1].end);
        for (unsigned band = 0; band < 4; ++band) {
            if (!b.rematflg[band]) continue;
            for (std::uint32_t k = kBands[band]; k < std::min(kBands[band + 1], limit); ++k) {
                const double sum = out[0][k];
                const double difference = out[1][k];
                out[0][k] = sum + difference;
                out[1][k] = sum - difference;
            }
        }
    }
    if (frame.lfeon) {
        std::vector<double> x(256, 0.0);
        // The LFE keeps only 7 coefficients; the rest of its 256 stay 0.
        for (std::uint32_t k = 0; k < 7; ++k) x[k] = std::ldexp(b.lfe.mantissas[k], -b.lfe.exponents[k]);
        out.push_back(std::move(x));
    }
    return out;
}

}  // namespace tq::ac3::test

/*
 * Parses encoder output back. A stream is cut into frames by the length in each 13-byte header.
 * Each frame is walked in order: header, primary audio header, then per subframe the side
 * information, high-frequency VQ indices, LFE codes, sample codes and DSYNC. All reads throw past
 * the frame's end, and fail() throws once a field shows syntax outside the accepted set.
 */
#include "testing/dts_core_reader.h"

#include <stdexcept>
#include <string>

namespace tq::testing {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("DTS Core reader: " + what); }

// Indexed by ABITS - 1 for ABITS 1..10: the selector's width, and its largest value, 2^width - 1.
constexpr std::uint32_t kSelectorMax[10] = {1, 3, 3, 3, 3, 7, 7, 7, 7, 7};
constexpr unsigned kSelectorWidth[10] = {1, 2, 2, 2, 2, 3, 3, 3, 3, 3};

// TMODE prefix codes by THUFF 0..2: the value of "0", "10", "110", "111".
constexpr std::uint32_t kTmodeByPrefix[3][4] = {{0, 1, 2, 3}, {3, 0, 1, 2}, {2, 3, 0, 1}};

// THUFF 3 reads two plain bits, and 0..2 read a prefix code. Example: THUFF 1 with bits 1, 0 takes
// entry 1 of row 1, which is TMODE 0.
std::uint32_t read_tmode(MsbBitReader& r, std::uint32_t book) {
    if (book == 3) return r.read(2);
    if (book > 3) fail("THUFF out of range");
    if (r.read(1) == 0) return kTmodeByPrefix[book][0];
    if (r.read(1) == 0) return kTmodeByPrefix[book][1];
    return kTmodeByPrefix[book][r.read(1) == 0 ? 2 : 3];
}

// The field widths add up to 104 bits, the 13 bytes that split_dts_core_stream hands in.
DtsCoreHeaderFields read_header(MsbBitReader& r) {
    DtsCoreHeaderFields h;
    h.sync = r.read(32);
    if (h.sync != 0x7FFE8001u) fail("no sync word");
    h.ftype = r.read(1);
    h.short_field = r.read(5);
    h.cpf = r.read(1);
    h.nblks = r.read(7);
    h.fsize = r.read(14);
    h.amode = r.read(6);
    h.sfreq = r.read(4);
    h.rate = r.read(5);
    h.reserved = r.read(1);
    h.dynf = r.read(1);
    h.timef = r.read(1);
    h.auxf = r.read(1);
    h.hdcd = r.read(1);
    h.ext_audio_id = r.read(3);
    h.ext_audio = r.read(1);
    h.aspf = r.read(1);
    h.lff = r.read(2);
    h.hflag = r.read(1);
    // Checked after HFLAG and before FILTS, so the fields that follow are read only from a header
    // without a CRC.
    if (h.cpf != 0) fail("header CRC present");
    h.filts = r.read(1);
    h.vernum = r.read(4);
    h.chist = r.read(2);
    h.pcmr = r.read(3);
    h.sumf = r.read(1);
    h.sums = r.read(1);
    h.dialnorm = r.read(4);
    return h;
}

DtsCorePrimaryFields read_primary(MsbBitReader& r) {
    const std::size_t start = r.position();
    DtsCorePrimaryFields p;
    // Counts are stored minus one: 4 bits give 1..16 subframes and 3 bits give 1..8 channels.
    p.subframes = r.read(4) + 1;
    p.channels = r.read(3) + 1;
    const std::uint32_t n = p.channels;
    auto per_channel = [&](std::vector<std::uint32_t>& v, unsigned width, std::uint32_t offset) {
        v.resize(n);
        for (auto& x : v) x = r.read(width) + offset;
    };
    per_channel(p.subs, 5, 2);
    per_channel(p.vqsub, 5, 1);
    per_channel(p.joinx, 3, 0);
    per_channel(p.thuff, 2, 0);
    per_channel(p.shuff, 3, 0);
    per_channel(p.bhuff, 3, 0);
    p.sel.resize(n);
    for (std::size_t k = 0; k < 10; ++k)
        for (std::uint32_t c = 0; c < n; ++c) p.sel[c][k] = r.read(kSelectorWidth[k]);
    for (std::size_t k = 0; k < 10; ++k)
        for (std::uint32_t c = 0; c < n; ++c)
            if (p.sel[c][k] < kSelectorMax[k]) {
                if (r.read(2) != 0) fail("scale adjustment other than 1.0");
                ++p.adj_indices;
            }
    for (std::uint32_t c = 0; c < n; ++c) {
        if (p.joinx[c] != 0) fail("joint intensity coding");
        if (p.bhuff[c] != 5 && p.bhuff[c] != 6) fail("ABITS not linearly coded");
        if (p.shuff[c] != 5 && p.shuff[c] != 6) fail("scale factors not linearly coded");
        // SUBS spans 2..33 after its offset, so 33 is refused here, as is a VQSUB above SUBS.
        if (p.subs[c] > 32 || p.vqsub[c] > p.subs[c]) fail("subband counts out of range");
    }
    p.bits = r.position() - start;
    return p;
}

DtsCoreSubframeFields read_subframe(MsbBitReader& r, const DtsCoreHeaderFields& h, const DtsCorePrimaryFields& p) {
    const std::uint32_t n = p.channels;
    const std::size_t start = r.position();
    DtsCoreSubframeFields s;
    s.subsubframes = r.read(2) + 1;
    s.psc = r.read(3);
    if (s.psc != 0) fail("partial subsubframe");
    s.pmode.resize(n);
    s.pvq.resize(n);
    s.abits.resize(n);
    s.tmode.resize(n);
    s.scales.resize(n);
    s.scales2.resize(n);
    s.hfvq.resize(n);
    for (std::uint32_t c = 0; c < n; ++c) {
        s.pmode[c].resize(p.subs[c]);
        for (auto& x : s.pmode[c]) x = r.read(1);
    }
    for (std::uint32_t c = 0; c < n; ++c) {
        s.pvq[c].assign(p.subs[c], 0);
        for (std::uint32_t b = 0; b < p.subs[c]; ++b)
            if (s.pmode[c][b]) s.pvq[c][b] = r.read(12);
    }
    for (std::uint32_t c = 0; c < n; ++c) {
        s.abits[c].resize(p.vqsub[c]);
        for (auto& x : s.abits[c]) x = r.read(p.bhuff[c] == 5 ? 4 : 5);
    }
    for (std::uint32_t c = 0; c < n; ++c) {
        s.tmode[c].assign(p.vqsub[c], 0);
        // With one subsubframe no TMODE is stored and every entry stays 0, so no second scale
        // factor is read below either.
        if (s.subsubframes > 1)
            for (std::uint32_t b = 0; b < p.vqsub[c]; ++b)
                if (s.abits[c][b] > 0) s.tmode[c][b] = read_tmode(r, p.thuff[c]);
    }
    for (std::uint32_t c = 0; c < n; ++c) {
        const unsigned width = p.shuff[c] == 5 ? 6 : 7;
        s.scales[c].assign(p.vqsub[c], 0);
        s.scales2[c].assign(p.vqsub[c], 0);
        for (std::uint32_t b = 0; b < p.vqsub[c]; ++b) {
            if (s.abits[c][b] == 0) continue;
            s.scales[c][b] = r.read(width);
            if (s.tmode[c][b] > 0) s.scales2[c][b] = r.read(width);
        }
    }
    if (h.dynf != 0) fail("dynamic range coefficients");
    s.side_info_bits = r.position() - start;

    for (std::uint32_t c = 0; c < n; ++c)
        for (std::uint32_t b = p.vqsub[c]; b < p.subs[c]; ++b) s.hfvq[c].push_back(r.read(10));
    if (h.lff != 0) {
        // LFF 1 with 2 subsubframes gives 4 signed 8-bit codes, then one 8-bit scale.
        s.lfe_codes.resize(2 * h.lff * s.subsubframes);
        for (auto& x : s.lfe_codes) x = r.read_signed(8);
        s.lfe_scale = r.read(8);
    }
    s.codes.resize(s.subsubframes);
    for (auto& ssf : s.codes) {
        ssf.resize(n);
        for (std::uint32_t c = 0; c < n; ++c) {
            ssf[c].assign(std::size_t{8} * p.vqsub[c], 0);
            for (std::uint32_t b = 0; b < p.vqsub[c]; ++b) {
                const std::uint32_t abits = s.abits[c][b];
                if (abits == 0) continue;
                // Codes take ABITS - 3 bits, so ABITS 8 gives 5-bit codes and ABITS 26 gives
                // 23-bit codes. ABITS 8..10 must have their selector at its largest value to count
                // as direct codes; above 10 no selector is checked.
                if (abits < 8 || abits > 26) fail("ABITS without direct codes");
                if (abits <= 10 && p.sel[c][abits - 1] != kSelectorMax[abits - 1]) fail("Huffman-coded samples");
                for (std::uint32_t i = 0; i < 8; ++i) ssf[c][8 * b + i] = r.read_signed(abits - 3);
            }
        }
    }
    // Each subframe must end in 16 one bits; otherwise the fields read do not fit the frame.
    if (r.read(16) != 0xFFFFu) fail("DSYNC mismatch");
    s.end_bit = r.position();
    return s;
}

}  // namespace

std::uint32_t MsbBitReader::read(unsigned width) {
    if (width > 32) fail("bit width above 32");
    // Checked before reading, so a failed read leaves the position unchanged; width 0 returns 0
    // and moves nothing.
    if (position_ + width > size_bits()) fail("read past the end of the frame");
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i, ++position_) {
        // The bit at position p is bit 7 - p % 8 of byte p / 8; reading 3 bits from 0xA0 gives 1,
        // 0, 1, which is 5.
        const unsigned bit = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u;
        value = (value << 1) | bit;
    }
    return value;
}

std::int32_t MsbBitReader::read_signed(unsigned width) {
    if (width == 0) fail("signed field of width 0");
    const std::uint32_t raw = read(width);
    if (width == 32) return static_cast<std::int32_t>(raw);
    const std::uint32_t sign = 1u << (width - 1);
    // Flipping the sign bit and subtracting it sign-extends: at width 5, raw 30 gives 14 - 16 =
    // -2, and raw 3 gives 19 - 16 = 3.
    return static_cast<std::int32_t>(raw ^ sign) - static_cast<std::int32_t>(sign);
}

DtsCoreHeaderFields read_dts_core_header(std::span<const std::uint8_t> frame) {
    MsbBitReader r(frame);
    return read_header(r);
}

DtsCoreFrameFields read_dts_core_frame(std::span<const std::uint8_t> frame) {
    MsbBitReader r(frame);
    DtsCoreFrameFields f;
    f.header = read_header(r);
    if (f.header.frame_bytes() != frame.size()) fail("FSIZE does not match the frame's bytes");
    f.primary = read_primary(r);
    for (std::uint32_t s = 0; s < f.primary.subframes; ++s) f.subframes.push_back(read_subframe(r, f.header, f.primary));
    f.payload_end_bit = r.position();
    f.zero_after_payload = true;
    // Every trailing bit is read, not just up to the first 1.
    while (r.position() < r.size_bits())
        if (r.read(1) != 0) f.zero_after_payload = false;
    return f;
}

std::vector<std::span<const std::uint8_t>> split_dts_core_stream(std::span<const std::uint8_t> stream) {
    std::vector<std::span<const std::uint8_t>> frames;
    std::size_t at = 0;
    while (at < stream.size()) {
        // Header reads are held to these 13 bytes, so a short tail fails with its own message; the
        // spans returned point into `stream`.
        if (stream.size() - at < 13) fail("truncated frame header");
        const DtsCoreHeaderFields h = read_dts_core_header(stream.subspan(at, 13));
        if (h.frame_bytes() > stream.size() - at) fail("frame runs past the end of the stream");
        frames.push_back(stream.subspan(at, h.frame_bytes()));
        at += h.frame_bytes();
    }
    return frames;
}

}  // namespace tq::testing

/*
 * Builds the `moov` box of a single-track ALAC file from per-packet byte sizes and frame counts.
 * Leaf boxes are made by helpers and nested inside out: stbl into minf, then mdia, trak and
 * finally moov, with an optional `udta` placed after trak. The sample tables describe every packet
 * as part of one chunk starting at data_offset. Movie and track durations are in milliseconds, and
 * the media duration is in sample frames. The moov size can include trailing udta bytes that the
 * caller must write right after the returned buffer.
 */
#include "alac/m4a/m4a_moov.h"

namespace tq {

namespace {

// Movie-level timescale: the mvhd and tkhd durations are therefore in milliseconds.
constexpr std::uint32_t kMovieTimescale = 1000;
constexpr std::uint16_t kLanguageUnd = 0x55C4;  // ISO-639-2 "und", packed 5 bits per letter

// Identity transform, with the diagonal entries as fixed-point ones.
void append_unity_matrix(ByteVector& out) {
    const std::uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (std::uint32_t v : matrix) append_be32(out, v);
}

// Saturates rather than wraps, so 2^32 frames become 0xFFFFFFFF.
std::uint32_t clamp_u32(std::uint64_t value) {
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

ByteVector build_mvhd(std::uint32_t duration) {
    ByteVector p;
    append_be32(p, 0);  // creation time
    append_be32(p, 0);  // modification time
    append_be32(p, kMovieTimescale);
    append_be32(p, duration);
    append_be32(p, 0x00010000);  // rate 1.0
    append_be16(p, 0x0100);      // volume 1.0
    append_be16(p, 0);
    append_be32(p, 0);
    append_be32(p, 0);
    append_unity_matrix(p);
    for (int i = 0; i < 6; ++i) append_be32(p, 0);  // pre-defined
    // The only track has id 1, so the next free id is 2.
    append_be32(p, 2);                               // next track id
    return make_full_box("mvhd", 0, p);
}

ByteVector build_tkhd(std::uint32_t duration) {
    ByteVector p;
    append_be32(p, 0);  // creation time
    append_be32(p, 0);  // modification time
    append_be32(p, 1);  // track id
    append_be32(p, 0);
    append_be32(p, duration);
    append_be32(p, 0);
    append_be32(p, 0);
    append_be16(p, 0);       // layer
    append_be16(p, 0);       // alternate group
    append_be16(p, 0x0100);  // volume 1.0
    append_be16(p, 0);
    append_unity_matrix(p);
    append_be32(p, 0);  // width
    append_be32(p, 0);  // height
    return make_full_box("tkhd", 7, p);  // enabled, in movie, in preview
}

// The media timescale is the sample rate, so the duration is the frame count itself, clamped to 32
// bits.
ByteVector build_mdhd(std::uint32_t timescale, std::uint64_t frames) {
    ByteVector p;
    append_be32(p, 0);
    append_be32(p, 0);
    append_be32(p, timescale);
    append_be32(p, clamp_u32(frames));
    append_be16(p, kLanguageUnd);
    append_be16(p, 0);
    return make_full_box("mdhd", 0, p);
}

ByteVector build_hdlr() {
    ByteVector p;
    append_be32(p, 0);
    append_fourcc(p, "soun");
    for (int i = 0; i < 3; ++i) append_be32(p, 0);
    static constexpr char kName[] = "SoundHandler";
    // sizeof includes the terminator, so 13 bytes are written.
    p.insert(p.end(), kName, kName + sizeof kName);  // with its terminating zero
    return make_full_box("hdlr", 0, p);
}

ByteVector build_smhd() {
    ByteVector p;
    append_be16(p, 0);  // balance
    append_be16(p, 0);
    return make_full_box("smhd", 0, p);
}

ByteVector build_dinf() {
    ByteVector dref;
    append_be32(dref, 1);
    append_bytes(dref, make_full_box("url ", 1, {}));  // flag 1: media in this file
    return make_box("dinf", make_full_box("dref", 0, dref));
}

ByteVector build_stsd(const MoovInputs& in) {
    ByteVector entry;
    // Six reserved zero bytes, then the data reference index that points at the single dref entry.
    for (int i = 0; i < 6; ++i) entry.push_back(0);
    append_be16(entry, 1);  // data reference index
    for (int i = 0; i < 8; ++i) entry.push_back(0);
    append_be16(entry, static_cast<std::uint16_t>(in.format.channels));
    append_be16(entry, static_cast<std::uint16_t>(in.format.bits_per_sample));
    append_be16(entry, 0);  // compression id
    append_be16(entry, 0);  // packet size
    append_be32(entry, sample_entry_rate_16_16(in.format.sample_rate));
    ByteVector config;
    // A zero version/flags word comes before the cookie inside the inner `alac` box.
    append_be32(config, 0);
    config.insert(config.end(), in.magic_cookie.begin(), in.magic_cookie.end());
    append_bytes(entry, make_box("alac", config));

    ByteVector p;
    append_be32(p, 1);
    append_bytes(p, make_box("alac", entry));
    return make_full_box("stsd", 0, p);
}

// Run-length coding of packet durations: for frames {4096, 4096, 4096, 1000} it gives two entries,
// (3, 4096) and (1, 1000).
ByteVector build_stts(const MoovInputs& in) {
    ByteVector runs;
    std::uint32_t entries = 0;
    std::size_t i = 0;
    while (i < in.packet_frames.size()) {
        std::size_t j = i + 1;
        while (j < in.packet_frames.size() && in.packet_frames[j] == in.packet_frames[i]) ++j;
        append_be32(runs, static_cast<std::uint32_t>(j - i));
        append_be32(runs, in.packet_frames[i]);
        ++entries;
        i = j;
    }
    ByteVector p;
    append_be32(p, entries);
    append_bytes(p, runs);
    return make_full_box("stts", 0, p);
}

// All packets form chunk 1, so a single entry covers them; with no packets the table has zero
// entries.
ByteVector build_stsc(const MoovInputs& in) {
    ByteVector p;
    if (in.packet_sizes.empty()) {
        append_be32(p, 0);
    } else {
        append_be32(p, 1);
        append_be32(p, 1);  // first chunk
        append_be32(p, static_cast<std::uint32_t>(in.packet_sizes.size()));
        append_be32(p, 1);  // sample description index
    }
    return make_full_box("stsc", 0, p);
}

ByteVector build_stsz(const MoovInputs& in) {
    ByteVector p;
    p.reserve(8 + 4 * in.packet_sizes.size());
    // A size of 0 means the per-sample table that follows is used.
    append_be32(p, 0);  // sizes differ: one per sample follows
    append_be32(p, static_cast<std::uint32_t>(in.packet_sizes.size()));
    for (std::uint32_t size : in.packet_sizes) append_be32(p, size);
    return make_full_box("stsz", 0, p);
}

ByteVector build_chunk_offsets(const MoovInputs& in) {
    ByteVector p;
    // A 64-bit co64 table is used only when the offset does not fit 32 bits; either way there is a
    // single chunk offset.
    const bool wide = in.data_offset > 0xFFFFFFFFull;
    if (in.packet_sizes.empty()) {
        append_be32(p, 0);
    } else {
        append_be32(p, 1);
        if (wide) {
            append_be64(p, in.data_offset);
        } else {
            append_be32(p, static_cast<std::uint32_t>(in.data_offset));
        }
    }
    return make_full_box(wide ? "co64" : "stco", 0, p);
}

}  // namespace

std::uint32_t duration_ms(std::uint32_t rate, std::uint64_t frames) {
    if (rate == 0) return 0;
    // 128-bit arithmetic keeps frames × 1000 from overflowing, and adding rate/2 rounds halves up:
    // 441000 frames at 44100 Hz give 10000 ms.
    const unsigned __int128 ms = (static_cast<unsigned __int128>(frames) * kMovieTimescale + rate / 2) / rate;
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}

std::uint32_t sample_entry_rate_16_16(std::uint32_t rate) {
    while (rate > 65535) rate /= 2;
    return rate << 16;
}

ByteVector build_moov(const MoovInputs& in) {
    // The total frame count comes from the packets written, not from the format.
    std::uint64_t frames = 0;
    for (std::uint32_t n : in.packet_frames) frames += n;
    const std::uint32_t ms = duration_ms(in.format.sample_rate, frames);

    ByteVector stbl;
    append_bytes(stbl, build_stsd(in));
    append_bytes(stbl, build_stts(in));
    append_bytes(stbl, build_stsc(in));
    append_bytes(stbl, build_stsz(in));
    append_bytes(stbl, build_chunk_offsets(in));

    ByteVector minf;
    append_bytes(minf, build_smhd());
    append_bytes(minf, build_dinf());
    append_bytes(minf, make_box("stbl", stbl));

    ByteVector mdia;
    append_bytes(mdia, build_mdhd(in.format.sample_rate, frames));
    append_bytes(mdia, build_hdlr());
    append_bytes(mdia, make_box("minf", minf));

    ByteVector trak;
    append_bytes(trak, build_tkhd(ms));
    append_bytes(trak, make_box("mdia", mdia));

    ByteVector moov;
    append_bytes(moov, build_mvhd(ms));
    append_bytes(moov, make_box("trak", trak));
    // The udta bytes are copied in as given, after trak.
    moov.insert(moov.end(), in.udta.begin(), in.udta.end());
    ByteVector box;
    box.reserve(8 + moov.size());
    // The size counts udta_tail_bytes that this buffer does not contain, so the caller must write
    // exactly that many bytes directly after it.
    append_be32(box, static_cast<std::uint32_t>(8 + moov.size() + in.udta_tail_bytes));
    append_fourcc(box, "moov");
    append_bytes(box, moov);
    return box;
}

}  // namespace tq

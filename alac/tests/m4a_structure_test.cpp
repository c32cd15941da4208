// The M4A file as a whole: box layout, sizes and tables worked out by hand
// for a known input, the ALAC decoder configuration, and byte-identical
// outputs where the format says they must be.
#include <gtest/gtest.h>

#include <sstream>

#include "alac_e2e.h"
#include "mp4_walk.h"

namespace {

using alac_test::be16;
using alac_test::be32;
using alac_test::find_box;
using Bytes = std::vector<std::uint8_t>;

// MSB-first bit packing, for writing expected packets by hand.
struct BitPacker {
    Bytes bytes;
    int used = 8;
    void put(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1u) bytes.back() |= static_cast<std::uint8_t>(0x80u >> used);
            ++used;
        }
    }
};

// The packet a run of 16-bit stereo digital silence must give: one channel
// pair, compressed, mix resolution 0, order 4 for both channels with the
// untouched start coefficients, and per channel one zero code followed by
// a single escaped zero-run code for the rest.
Bytes silent_stereo16_packet(std::uint32_t frames) {
    const bool partial = frames != 4096;
    BitPacker b;
    b.put(1, 3);  // channel pair element
    b.put(0, 4);
    b.put(0, 12);
    b.put(partial ? 8 : 0, 4);
    if (partial) b.put(frames, 32);
    b.put(2, 8);  // mix bits
    b.put(0, 8);  // mix resolution
    for (int channel = 0; channel < 2; ++channel) {
        b.put(9, 8);           // prediction mode 0, denominator shift 9
        b.put(4 << 5 | 4, 8);  // Golomb factor 4, order 4
        for (int coef : {1216, -928, -64, 0}) b.put(static_cast<std::uint16_t>(coef), 16);
    }
    for (int channel = 0; channel < 2; ++channel) {
        b.put(0, 1);                              // the first zero: k = 1, a single 0 bit
        b.put((0x1FFu << 16) + (frames - 1), 25);  // the zero run, too long for a plain code
    }
    b.put(7, 3);  // end of frame
    return b.bytes;
}

Bytes silent_input(int bits, int channels, std::size_t frames, std::uint32_t rate) {
    return alac_test::make_input_wav(std::vector<std::int32_t>(frames * channels, 0), bits, channels, rate);
}

TEST(M4aStructure, TenThousandFramesOfStereoSilence) {
    tq::testing::TempDir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.m4a");
    tq::testing::write_file_bytes(in, silent_input(16, 2, 10000, 44100));
    const auto run = alac_test::run_alac({in, out, "--quiet", "--encoder", ""});  // no tag atoms
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Bytes file = tq::testing::read_file_bytes(out);

    // Packets of 4096, 4096 and 1808 frames: 32, 32 and 36 bytes.
    const Bytes p_full = silent_stereo16_packet(4096), p_last = silent_stereo16_packet(1808);
    ASSERT_EQ(p_full.size(), 32u);
    ASSERT_EQ(p_last.size(), 36u);
    ASSERT_EQ(file.size(), 705u);  // ftyp 28 + mdat 8 + 100 + moov 569
    const Bytes ftyp = {0, 0, 0, 28, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ', 0, 0, 0, 0,
                        'M', '4', 'A', ' ', 'm', 'p', '4', '2', 'i', 's', 'o', 'm'};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 28), ftyp);
    EXPECT_EQ(be32(file, 28), 108u);
    EXPECT_EQ(Bytes(file.begin() + 36, file.begin() + 68), p_full);
    EXPECT_EQ(Bytes(file.begin() + 68, file.begin() + 100), p_full);
    EXPECT_EQ(Bytes(file.begin() + 100, file.begin() + 136), p_last);

    // Every box where the layout puts it, with its size.
    const struct {
        const char* path;
        std::size_t offset;
        std::uint32_t size;
    } boxes[] = {
        {"moov", 136, 569},
        {"moov/mvhd", 144, 108},
        {"moov/trak", 252, 453},
        {"moov/trak/tkhd", 260, 92},
        {"moov/trak/mdia", 352, 353},
        {"moov/trak/mdia/mdhd", 360, 32},
        {"moov/trak/mdia/hdlr", 392, 45},
        {"moov/trak/mdia/minf", 437, 268},
        {"moov/trak/mdia/minf/smhd", 445, 16},
        {"moov/trak/mdia/minf/dinf", 461, 36},
        {"moov/trak/mdia/minf/dinf/dref", 469, 28},
        {"moov/trak/mdia/minf/dinf/dref/url ", 485, 12},
        {"moov/trak/mdia/minf/stbl", 497, 208},
        {"moov/trak/mdia/minf/stbl/stsd", 505, 88},
        {"moov/trak/mdia/minf/stbl/stsd/alac", 521, 72},
        {"moov/trak/mdia/minf/stbl/stsd/alac/alac", 557, 36},
        {"moov/trak/mdia/minf/stbl/stts", 593, 32},
        {"moov/trak/mdia/minf/stbl/stsc", 625, 28},
        {"moov/trak/mdia/minf/stbl/stsz", 653, 32},
        {"moov/trak/mdia/minf/stbl/stco", 685, 20},
    };
    for (const auto& b : boxes) {
        const auto found = find_box(file, b.path);
        EXPECT_EQ(found.offset, b.offset) << b.path;
        EXPECT_EQ(found.size, b.size) << b.path;
    }

    // Durations: 10000 frames at 44100 Hz = 227 ms (rounded); mdhd in frames.
    EXPECT_EQ(be32(file, 144 + 20), 1000u);
    EXPECT_EQ(be32(file, 144 + 24), 227u);
    EXPECT_EQ(be32(file, 260 + 8), 7u);  // tkhd version 0, flags 7
    EXPECT_EQ(be32(file, 260 + 28), 227u);
    EXPECT_EQ(be32(file, 360 + 20), 44100u);
    EXPECT_EQ(be32(file, 360 + 24), 10000u);
    // Sample entry: 2 channels, 16 bits, 44100 in 16.16.
    EXPECT_EQ(be16(file, 521 + 24), 2);
    EXPECT_EQ(be16(file, 521 + 26), 16);
    EXPECT_EQ(be32(file, 521 + 32), 44100u << 16);
    // Decoder configuration: frame length 4096, version 0, 16 bits, pb 40,
    // mb 10, kb 14, 2 channels, max run 255, largest packet 36, average bit
    // rate 0, 44100 Hz.
    const Bytes cookie = {0, 0, 0x10, 0, 0, 16, 40, 10, 14, 2, 0, 255, 0, 0, 0, 36,
                          0, 0, 0,    0, 0, 0,  0xAC, 0x44};
    EXPECT_EQ(Bytes(file.begin() + 557 + 12, file.begin() + 593), cookie);
    // stts {2 x 4096}, {1 x 1808}; stsc {1, 3, 1}; stsz 32, 32, 36; stco 36.
    const std::uint32_t stts[] = {2, 2, 4096, 1, 1808};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(be32(file, 593 + 12 + 4 * i), stts[i]);
    const std::uint32_t stsc[] = {1, 1, 3, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(be32(file, 625 + 12 + 4 * i), stsc[i]);
    const std::uint32_t stsz[] = {0, 3, 32, 32, 36};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(be32(file, 653 + 12 + 4 * i), stsz[i]);
    EXPECT_EQ(be32(file, 685 + 12), 1u);
    EXPECT_EQ(be32(file, 685 + 16), 36u);
}

TEST(M4aStructure, AtomicParsleyListsTheBoxesInOrder) {
    TQ_REQUIRE_TOOL("AtomicParsley");
    tq::testing::TempDir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.m4a");
    tq::testing::write_file_bytes(in, silent_input(16, 2, 10000, 44100));
    ASSERT_EQ(alac_test::run_alac({in, out, "--quiet", "--encoder", ""}).exit_code, 0);
    const auto r = tq::testing::run_process({"AtomicParsley", out, "-T"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> listed;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t atom = line.find("Atom ");
        if (atom == std::string::npos) continue;
        std::string name = line.substr(atom + 5, 4);
        const std::size_t size_at = line.find("of size: ");
        if (size_at == std::string::npos) continue;
        const std::size_t size_end = line.find(',', size_at);
        listed.push_back(name + " " + line.substr(size_at + 9, size_end - size_at - 9));
    }
    const std::vector<std::string> expected = {
        "ftyp 28",  "mdat 108", "moov 569", "mvhd 108", "trak 453", "tkhd 92",  "mdia 353", "mdhd 32",
        "hdlr 45",  "minf 268", "smhd 16",  "dinf 36",  "dref 28",  "url  12",  "stbl 208", "stsd 88",
        "alac 72",  "alac 36",  "stts 32",  "stsc 28",  "stsz 32",  "stco 20"};
    EXPECT_EQ(listed, expected) << r.out;
}

TEST(M4aStructure, SixChannelConfigurationCarriesTheLayout) {
    tq::testing::TempDir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.m4a");
    tq::testing::write_file_bytes(in, silent_input(24, 6, 5000, 48000));
    ASSERT_EQ(alac_test::run_alac({in, out, "--quiet"}).exit_code, 0);
    const Bytes file = tq::testing::read_file_bytes(out);
    const auto entry = find_box(file, "moov/trak/mdia/minf/stbl/stsd/alac");
    const auto config = find_box(file, "moov/trak/mdia/minf/stbl/stsd/alac/alac");
    const auto stsz = find_box(file, "moov/trak/mdia/minf/stbl/stsz");
    EXPECT_EQ(entry.size, 96u);
    ASSERT_EQ(config.size, 60u);
    const std::uint32_t largest = std::max(be32(file, stsz.offset + 20), be32(file, stsz.offset + 24));
    Bytes cookie = {0, 0, 0x10, 0, 0, 24, 40, 10, 14, 6, 0, 255};
    for (int shift = 24; shift >= 0; shift -= 8) cookie.push_back(static_cast<std::uint8_t>(largest >> shift));
    const Bytes tail = {0, 0, 0, 0,           // average bit rate
                        0, 0, 0xBB, 0x80,     // 48000 Hz
                        0, 0, 0, 24, 'c', 'h', 'a', 'n',
                        0, 0, 0, 0,           // version and flags
                        0, 0x7C, 0, 6,        // layout tag 124, 6 channels
                        0, 0, 0, 0, 0, 0, 0, 0};
    cookie.insert(cookie.end(), tail.begin(), tail.end());
    EXPECT_EQ(Bytes(file.begin() + config.offset + 12, file.begin() + config.offset + 60), cookie);
}

// Runs tq-alac on `wav` with extra arguments and returns the output bytes.
Bytes encode(const tq::testing::TempDir& dir, const Bytes& wav, const std::string& name,
             std::vector<std::string> extra = {}, const tq::testing::ProcessOptions& options = {}) {
    const std::string in = dir.file(name + ".wav"), out = dir.file(name + ".m4a");
    tq::testing::write_file_bytes(in, wav);
    std::vector<std::string> args = {in, out, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = alac_test::run_alac(args, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return tq::testing::read_file_bytes(out);
}

TEST(M4aStructure, IdenticalBytesWhereTheyMustBe) {
    using alac_test::SignalKind;
    tq::testing::TempDir dir;

    // Repeated runs, also with glibc's baseline maths routines.
    const auto tones = alac_test::make_signal(SignalKind::tones, 16, 2, 9000);
    const Bytes wav = alac_test::make_input_wav(tones, 16, 2);
    const Bytes first = encode(dir, wav, "a");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(encode(dir, wav, "b"), first);
    tq::testing::ProcessOptions old_cpu;
    old_cpu.env.push_back({"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA"});
    EXPECT_EQ(encode(dir, wav, "c", {}, old_cpu), first);
    EXPECT_NE(encode(dir, wav, "d", {"--fast"}), first);  // the fast path is a different coding for stereo

    // 16 valid bits in a 32-bit container code exactly as plain 16-bit PCM.
    EXPECT_EQ(encode(dir, alac_test::make_input_wav(tones, 16, 2, 44100, 32), "e"), first);

    // --fast changes nothing outside plain stereo.
    for (int channels : {1, 3, 4, 5, 6, 7, 8}) {
        const auto samples = alac_test::make_signal(SignalKind::tones, 24, channels, 5000);
        const Bytes input = alac_test::make_input_wav(samples, 24, channels);
        const std::string name = "ch" + std::to_string(channels);
        EXPECT_EQ(encode(dir, input, name + "fast", {"--fast"}), encode(dir, input, name)) << channels;
    }
}

}  // namespace

/*
 * Checks the FLAC reader against WAVE fixtures that the external flac tool encodes. Decoded
 * samples must match the WAVE reader's output for the same source, damaged streams must fail with
 * set messages, and both whole-file readers must refuse audio past a given memory budget.
 */
#include "ac3/input/flac_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ac3/input/input_dispatch.h"
#include "ac3/input/wav_file_reader.h"
#include "testing/expect_throw.h"
#include "testing/flac_fixture.h"
#include "testing/judges.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace tq::ac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tq::testing::expect_throw_message;
using tq::testing::TempDir;
using tq::testing::WavShape;

// Uniform integers in the signed range of `bits`: span is 2^bits and half of it is subtracted, so
// 16 bits give -32768..32767; the seed makes each run repeat.
std::vector<std::int32_t> random_samples(std::size_t count, int bits, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::int32_t> v(count);
    const std::int64_t span = std::int64_t{1} << bits;
    for (auto& s : v) s = static_cast<std::int32_t>(static_cast<std::int64_t>(rng() % span) - span / 2);
    return v;
}

// Writes a WAVE fixture and its FLAC copy made by the flac tool.
std::string make_flac(const TempDir& dir, const std::string& name, const WavShape& shape,
                      const std::vector<std::int32_t>& samples) {
    const std::string wav = dir.file(name + ".wav"), flac = dir.file(name + ".flac");
    tq::testing::write_file_bytes(wav, tq::testing::make_wav(shape, samples));
    // The WAVE fixture stays beside the FLAC as name.wav, which the tests read back as the
    // reference.
    const auto r = tq::testing::encode_flac_with_tool(wav, flac, {"--channel-map=none"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return flac;
}

TEST(Ac3FlacReader, SameSamplesAsTheWaveItWasMadeFrom) {
    TQ_REQUIRE_TOOL("flac");
    TempDir dir;
    struct Case {
        std::uint16_t channels, bits;
        std::uint32_t layout;
    };
    // The expected layout follows from the channel count alone here; three channels must map to
    // kLayoutUnknown.
    for (const Case& c : {Case{2, 16, kLayoutStereo}, Case{1, 24, kLayoutMono}, Case{6, 16, kLayout51},
                          Case{3, 16, kLayoutUnknown}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.bits) + " bit");
        WavShape shape;
        shape.channels = c.channels;
        shape.bits_per_sample = c.bits;
        shape.sample_rate = 44100;
        auto samples = random_samples(5000u * c.channels, c.bits, c.channels);
        samples[0] = (1 << (c.bits - 1)) - 1;  // the largest positive sample
        const std::string name = "in" + std::to_string(c.channels);
        const std::string flac = make_flac(dir, name, shape, samples);
        // An upper-case extension is read as FLAC too.
        const std::string upper = dir.file(name + ".FLAC");
        tq::testing::write_file_bytes(upper, tq::testing::read_file_bytes(flac));
        const PcmAudio from_flac = load_input_audio(upper);
        // The WAVE reader's floats are the reference, so FLAC decoding must use the same integer
        // scaling.
        const PcmAudio from_wav = read_wav_file(dir.file(name + ".wav"));
        EXPECT_EQ(from_flac.sample_rate, 44100u);
        EXPECT_EQ(from_flac.channels, c.channels);
        EXPECT_EQ(from_flac.layout, c.layout);
        EXPECT_EQ(from_flac.samples, from_wav.samples);
        // For 16 bits this is 32767/32768, the largest value below 1.0.
        EXPECT_EQ(from_flac.samples[0], static_cast<float>(((1 << (c.bits - 1)) - 1) / double(1 << (c.bits - 1))));
    }
}

TEST(Ac3FlacReader, DecoderFailures) {
    TQ_REQUIRE_TOOL("flac");
    TempDir dir;
    WavShape shape;
    const std::string good = make_flac(dir, "good", shape, random_samples(2 * 20000, 16, 7));
    const Bytes good_bytes = tq::testing::read_file_bytes(good);
    const std::size_t audio = tq::testing::flac_audio_offset(good_bytes);
    WavShape other = shape;
    // A rate unlike the good file's (the default fixture reads back as 48000), so this file's
    // frames appended to the good one change the stream format.
    other.sample_rate = 44100;
    const Bytes other_bytes = tq::testing::read_file_bytes(make_flac(dir, "other", other, random_samples(2 * 20000, 16, 8)));

    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    Bytes md5 = good_bytes;
    // Changes one byte of the stored MD5 so the decoded audio no longer matches it.
    tq::testing::flip_flac_md5_byte(md5);
    // Without frames and without a stored MD5 (all zero: not checked).
    Bytes metadata_only(good_bytes.begin(), good_bytes.begin() + audio);
    // Offsets 26 to 42 span 16 bytes, the length of an MD5 digest.
    std::fill(metadata_only.begin() + 26, metadata_only.begin() + 42, 0);
    Bytes spliced = good_bytes;
    // The good file keeps all its own frames and then gets the other file's frames, without their
    // metadata.
    spliced.insert(spliced.end(), other_bytes.begin() + tq::testing::flac_audio_offset(other_bytes), other_bytes.end());
    const std::vector<Case> cases = {
        {"MD5 mismatch", md5, "FLAC input does not match its MD5 signature"},
        {"format change", spliced, "FLAC stream changes format mid-stream"},
        {"metadata only", metadata_only, "FLAC contained no audio frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("case.flac");
        tq::testing::write_file_bytes(path, c.bytes);
        // Every case is written to the same path, overwriting the previous one.
        expect_throw_message<std::runtime_error>([&] { read_flac_file(path); }, c.message);
    }
    // A missing file fails in libFLAC's initialisation, before any of the reader's own checks.
    expect_throw_message<std::runtime_error>([&] { read_flac_file(dir.file("missing.flac")); },
                                             "libFLAC init failed: error opening file");
}

}  // namespace
}  // namespace tq::ac3

namespace tq::ac3 {
namespace {

// Whole-file input is held in memory: audio past the budget is refused with a
// message (not left to the allocator or the system's out-of-memory killer).
// 16-bit stereo, 3000 frames: 12000 data bytes and 24000 bytes of floats.
TEST(Ac3WholeFileInput, AudioPastTheMemoryBudgetIsRefused) {
    TQ_REQUIRE_TOOL("flac");
    TempDir dir;
    WavShape shape;
    shape.channels = 2;
    shape.bits_per_sample = 16;
    shape.sample_rate = 48000;
    const std::string flac = make_flac(dir, "budget", shape, random_samples(2 * 3000, 16, 3));
    const std::string wav = dir.file("budget.wav");

    // The WAVE reader needs exactly 36000 bytes here, the data bytes plus the floats, and one byte
    // less is refused.
    EXPECT_EQ(read_wav_file(wav, 36000).samples.size(), 6000u);
    expect_throw_message<std::runtime_error>([&] { read_wav_file(wav, 35999); },
                                             "Input audio does not fit in memory (35999 bytes available)");
    // The FLAC reader's threshold is 24000, the floats alone; its budget message carries no byte
    // count.
    EXPECT_EQ(read_flac_file(flac, 24000).samples.size(), 6000u);
    expect_throw_message<std::runtime_error>([&] { read_flac_file(flac, 23999); }, "FLAC audio does not fit in memory");
}

}  // namespace
}  // namespace tq::ac3

// A tone near the top of the band from 44.1, 88.2 and 176.4 kHz input,
// through the built tq-ac3 at 640 kbit/s and FFmpeg's strict decoder: the
// conversion to 48 kHz must not fold the tone back into the band.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ac3/preprocess/tests/resampler_spur_measure.h"
#include "ac3/testing/tq_ac3_process.h"
#include "testing/judges.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace tq::ac3 {
namespace {

constexpr double kToneHz = 20000.0;  // a 21 kHz tone lies above the band the encoder codes

// 0.55 s of the tone at `amplitude`, mono, 24-bit, encoded at 640 kbit/s.
std::string encode_tone(const tq::testing::TempDir& dir, std::uint32_t rate, double amplitude) {
    tq::testing::WavShape shape;
    shape.sample_rate = rate;
    shape.channels = 1;
    shape.bits_per_sample = 24;
    const std::string name = std::to_string(rate) + "_" + std::to_string(amplitude);
    const std::string in = dir.file(name + ".wav"), out = dir.file(name + ".ac3");
    tq::testing::write_file_bytes(
        in, tq::testing::make_wav_from_doubles(shape, tq::testing::sine(kToneHz, rate, rate * 11 / 20, amplitude)));
    const auto run = test::run_tq_ac3({in, out, "--bitrate", "640", "--quiet"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return out;
}

// Decodes the streams in one strict FFmpeg run; for each, the spectrum of
// what is left after the tone, relative to it (empty when the decode failed).
std::vector<testing::ToneResidual> decoded_residuals(const std::vector<std::string>& streams) {
    std::vector<tq::testing::DecodeInput> inputs;
    for (const std::string& path : streams)
        inputs.push_back({path, {"-err_detect", "crccheck+bitstream+explode", "-f", "ac3"}});
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto run = tq::testing::ffmpeg_decode_all(inputs, &decoded);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    std::vector<testing::ToneResidual> residuals(streams.size());
    for (std::size_t i = 0; i < decoded.size() && i < streams.size(); ++i) {
        EXPECT_EQ(decoded[i].channels, 1) << streams[i];
        // About 0.43 s from 43 ms in: clear of the start and of the padded end.
        if (decoded[i].channels == 1)
            residuals[i] = testing::tone_residual(decoded[i].interleaved, 2048, 5 * 4096, 48000.0, kToneHz);
    }
    return residuals;
}

// The tone at -6 dBFS from each rate; spurs are looked for from 0 to 19 kHz.
// In the last kilohertz under the tone the codec's own quantisation noise
// around it reaches -91 dB relative to the tone in every encode, a 48 kHz
// input alike, so a spur there could be neither seen nor told from the
// codec. Below 19 kHz a 48 kHz input carrying the tone at the level the
// conversion delivers (the conversion's passband takes 2.0, 0.7 and 2.4 dB
// off 20 kHz) measures at most -106.7 dB: the skirt of the codec's noise,
// about -133 dB at 0 Hz and rising towards the tone. A spur at -90 dB would
// stand 16 dB clear of anything the codec makes; the reference's figure is
// checked too, so that the judge cannot go blind.
// Measured (strongest component below 19 kHz, dB relative to the tone): with
// the window fixed to the tap grid 44.1 kHz -42.7 (16.1 kHz), 88.2 kHz
// -50.5 (12.2 kHz), 176.4 kHz -41.7 (4.4 kHz), the same spurs as the
// converter's own output; with the window centred on each phase -106.7,
// -107.7 and -106.7 (18.1, 17.5 and 18.1 kHz), equal to their references
// (-106.7, -107.7, -106.7): nothing of the conversion shows.
TEST(ResamplerSpurEndToEnd, ToneNearTheTopOfTheBandLeavesNoSpurAfterCoding) {
    TQ_REQUIRE_TOOL("ffmpeg");
    tq::testing::TempDir dir;
    const std::uint32_t rates[] = {44100, 88200, 176400};
    std::vector<std::string> converted;
    for (std::uint32_t rate : rates) converted.push_back(encode_tone(dir, rate, 0.5));
    const std::vector<testing::ToneResidual> coded = decoded_residuals(converted);
    std::vector<std::string> references;
    for (const testing::ToneResidual& c : coded) references.push_back(encode_tone(dir, 48000, c.amplitude));
    const std::vector<testing::ToneResidual> reference = decoded_residuals(references);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t rate = rates[i];
        ASSERT_FALSE(coded[i].level_db.empty() || reference[i].level_db.empty()) << rate;
        const testing::Spur spur = testing::strongest_spur(coded[i], 0, 19000);
        const testing::Spur floor = testing::strongest_spur(reference[i], 0, 19000);
        EXPECT_LT(spur.db, -90.0) << rate << " Hz input: spur at " << spur.hz << " Hz";
        EXPECT_LT(floor.db, -100.0) << rate << " Hz input's 48 kHz reference: codec noise at " << floor.hz << " Hz";
        RecordProperty("spur_" + std::to_string(rate),
                       std::to_string(spur.db) + " dB at " + std::to_string(spur.hz) + " Hz, reference " +
                           std::to_string(floor.db) + " dB at " + std::to_string(floor.hz) + " Hz");
    }
}

}  // namespace
}  // namespace tq::ac3

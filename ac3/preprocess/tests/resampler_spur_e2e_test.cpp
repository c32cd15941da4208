// A tone near the top of the band from 44.1, 88.2, 96, 176.4 and 192 kHz input,
// through the built tq-ac3 at 640 kbit/s and FFmpeg's strict decoder: the
// conversion to 48 kHz must not fold the tone back into the band.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <utility>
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

// 0.55 s of mono, 24-bit, encoded at 640 kbit/s.
std::string encode_mono(const tq::testing::TempDir& dir, const std::string& name, std::uint32_t rate,
                        const std::vector<double>& samples) {
    tq::testing::WavShape shape;
    shape.sample_rate = rate;
    shape.channels = 1;
    shape.bits_per_sample = 24;
    const std::string in = dir.file(name + ".wav"), out = dir.file(name + ".ac3");
    tq::testing::write_file_bytes(in, tq::testing::make_wav_from_doubles(shape, samples));
    const auto run = test::run_tq_ac3({in, out, "--bitrate", "640", "--quiet"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return out;
}

std::string encode_tone(const tq::testing::TempDir& dir, std::uint32_t rate, double hz, double amplitude) {
    const std::string name = std::to_string(rate) + "_" + std::to_string(hz) + "_" + std::to_string(amplitude);
    return encode_mono(dir, name, rate, tq::testing::sine(hz, rate, rate * 11 / 20, amplitude));
}

// Decodes the streams in one strict FFmpeg run; the mono samples of each
// (empty when the decode failed).
std::vector<std::vector<double>> decode_mono(const std::vector<std::string>& streams) {
    std::vector<tq::testing::DecodeInput> inputs;
    for (const std::string& path : streams)
        inputs.push_back({path, {"-err_detect", "crccheck+bitstream+explode", "-f", "ac3"}});
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto run = tq::testing::ffmpeg_decode_all(inputs, &decoded);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    std::vector<std::vector<double>> mono(streams.size());
    for (std::size_t i = 0; i < decoded.size() && i < streams.size(); ++i) {
        EXPECT_EQ(decoded[i].channels, 1) << streams[i];
        if (decoded[i].channels == 1) mono[i] = std::move(decoded[i].interleaved);
    }
    return mono;
}

// About 0.43 s from 43 ms in: clear of the start and of the padded end.
constexpr std::size_t kSkip = 2048;
constexpr std::size_t kFrames = 5 * 4096;

// For each stream, the spectrum of what is left after the tone, relative to
// it (empty when the decode failed).
std::vector<testing::ToneResidual> decoded_residuals(const std::vector<std::string>& streams) {
    std::vector<testing::ToneResidual> residuals;
    for (const std::vector<double>& mono : decode_mono(streams))
        residuals.push_back(mono.empty() ? testing::ToneResidual{}
                                         : testing::tone_residual(mono, kSkip, kFrames, 48000.0, kToneHz));
    return residuals;
}

// The tone at -6 dBFS from each rate; spurs are looked for from 0 to 19 kHz.
// In the last kilohertz under the tone the codec's own quantisation noise
// around it reaches -91 dB relative to the tone in every encode, a 48 kHz
// input alike, so a spur there could be neither seen nor told from the
// codec. Below 19 kHz a 48 kHz input carrying the tone at the level the
// conversion delivers (the conversion's passband takes 2.0, 0.7 and 0.7 dB
// off 20 kHz; 2.4 from 176.4 kHz with 47 taps) measures at most -106.7 dB:
// the skirt of the codec's noise, about -133 dB at 0 Hz and rising towards
// the tone. A spur at -90 dB would stand 16 dB clear of anything the codec
// makes; the reference's figure is checked too, so that the judge cannot go
// blind.
// Measured (strongest component below 19 kHz, dB relative to the tone): with
// the window fixed to the tap grid 44.1 kHz -42.7 (16.1 kHz), 88.2 kHz
// -50.5 (12.2 kHz), 176.4 kHz -41.7 (4.4 kHz), the same spurs as the
// converter's own output; with the window centred on each phase -106.7,
// -107.7 and -106.7 (18.1, 17.5 and 18.1 kHz; 176.4 kHz with 181 taps
// -107.7 at 17.5 kHz), equal to their references: nothing of the conversion
// shows; 96 and 192 kHz -108.2 (18.4 kHz; -108.9 at 17.1 kHz with the
// 63-tap half-band filter), equal to their references too. The 20 kHz tone
// decodes, against the 48 kHz input's, 0.64 dB down from 88.2 and 176.4 kHz
// input (with 47 Blackman taps from 88.2 kHz 0.66; with 181 taps from
// 176.4 kHz 0.73, with 47 2.38), 0.29 dB from 96 and 192 kHz (0.005 with the
// 63-tap half-band filter).
TEST(ResamplerSpurEndToEnd, ToneNearTheTopOfTheBandLeavesNoSpurAfterCoding) {
    TQ_REQUIRE_TOOL("ffmpeg");
    tq::testing::TempDir dir;
    const std::uint32_t rates[] = {44100, 88200, 96000, 176400, 192000};
    constexpr std::size_t kRates = std::size(rates);
    std::vector<std::string> converted;
    for (std::uint32_t rate : rates) converted.push_back(encode_tone(dir, rate, kToneHz, 0.5));
    const std::vector<testing::ToneResidual> coded = decoded_residuals(converted);
    std::vector<std::string> references;
    for (const testing::ToneResidual& c : coded) references.push_back(encode_tone(dir, 48000, kToneHz, c.amplitude));
    references.push_back(encode_tone(dir, 48000, kToneHz, 0.5));  // the 48 kHz input's own level
    const std::vector<testing::ToneResidual> reference = decoded_residuals(references);
    ASSERT_EQ(reference.size(), kRates + 1);
    ASSERT_FALSE(reference[kRates].level_db.empty());
    const double level_48k = 20.0 * std::log10(reference[kRates].amplitude / 0.5);
    for (std::size_t i = 0; i < kRates; ++i) {
        const std::uint32_t rate = rates[i];
        ASSERT_FALSE(coded[i].level_db.empty() || reference[i].level_db.empty()) << rate;
        const testing::Spur spur = testing::strongest_spur(coded[i], 0, 19000);
        const testing::Spur floor = testing::strongest_spur(reference[i], 0, 19000);
        EXPECT_LT(spur.db, -90.0) << rate << " Hz input: spur at " << spur.hz << " Hz";
        EXPECT_LT(floor.db, -100.0) << rate << " Hz input's 48 kHz reference: codec noise at " << floor.hz << " Hz";
        RecordProperty("spur_" + std::to_string(rate),
                       std::to_string(spur.db) + " dB at " + std::to_string(spur.hz) + " Hz, reference " +
                           std::to_string(floor.db) + " dB at " + std::to_string(floor.hz) + " Hz");
        // The passband at 20 kHz: from 88.2 kHz up, within 1 dB of the
        // 48 kHz input's level (44.1 kHz input's own cut-off is 20.7 kHz).
        const double level = 20.0 * std::log10(coded[i].amplitude / 0.5);
        if (rate > 44100) {
            EXPECT_NEAR(level, level_48k, 1.0) << rate;
        }
        RecordProperty("level_20k_" + std::to_string(rate), std::to_string(level - level_48k));
    }
}

// Ultrasonic input (testing::kUltrasonicInputs: tones at -20 dBFS from 24.5
// to 40 kHz, noise above 24 kHz) at 96, 192, 176.4 and 88.2 kHz, through
// tq-ac3 at 640 kbit/s and FFmpeg's strict decoder, against a 1 kHz tone at
// -20 dBFS from the same rate coded the same way: what lands from 0 to
// 20 kHz (a tone's strongest component, the noise's summed power, dB).
// 176.4 kHz with 47 taps: 25 kHz tone nothing (it folds to 23 kHz, above the
// coded band), 28 kHz -24.4, 30 kHz -37.5, 35 kHz -80.3, noise above 25 kHz
// -50.8; with 181 taps nothing at all (noise above 24 kHz too). 88.2 kHz
// with 47 Blackman taps: 28 kHz -76.9, 30 kHz -76.3, noise -131.3, the rest
// nothing; with 95 Kaiser-windowed taps nothing at all. 96 kHz
// through the 63-tap half-band filter: 28 kHz -64.5, 30 kHz -76.3, 35 kHz
// -87.7, noise -97.7, the rest nothing (192 kHz: the same tones, noise
// -104.8); with 127 taps nothing at all: what the conversion leaves (about
// -110 dB and below) quantises to zero. A leak at -85 dB would be coded (the
// 35 kHz tone's was).
TEST(ResamplerSpurEndToEnd, UltrasonicInputFoldsNothingIntoTheBandAfterCoding) {
    TQ_REQUIRE_TOOL("ffmpeg");
    tq::testing::TempDir dir;
    const std::uint32_t rates[] = {96000, 192000, 176400, 88200};
    constexpr std::size_t kInputs = std::size(testing::kUltrasonicInputs);
    std::vector<std::string> streams;
    for (const std::uint32_t rate : rates) {
        streams.push_back(encode_tone(dir, rate, 1000, testing::kUltrasonicToneAmplitude));
        for (const auto& input : testing::kUltrasonicInputs)
            streams.push_back(encode_mono(dir, std::to_string(rate) + " " + input.name, rate,
                                          testing::ultrasonic_signal(input, rate, rate * 11 / 20)));
    }
    const std::vector<std::vector<double>> decoded = decode_mono(streams);
    ASSERT_EQ(decoded.size(), streams.size());
    for (std::size_t r = 0; r < std::size(rates); ++r) {
        const std::vector<double>& reference = decoded[r * (kInputs + 1)];
        ASSERT_FALSE(reference.empty()) << rates[r];
        // The reference tone decodes at its level, so that the judge cannot go blind.
        EXPECT_NEAR(tq::testing::fit_tone(reference, kSkip, kSkip + kFrames, 1000.0, 48000.0).amplitude,
                    testing::kUltrasonicToneAmplitude, 0.01)
            << rates[r];
        for (std::size_t i = 0; i < kInputs; ++i) {
            const auto& input = testing::kUltrasonicInputs[i];
            const std::vector<double>& coded = decoded[r * (kInputs + 1) + 1 + i];
            ASSERT_FALSE(coded.empty()) << rates[r] << " Hz, " << input.name;
            const auto spectrum = testing::spectrum_against_tone(coded, reference, kSkip, kFrames, 48000.0, 1000.0);
            const double leak = testing::ultrasonic_leak_db(input, spectrum, 20000);
            EXPECT_LT(leak, -90.0) << rates[r] << " Hz, " << input.name;
            RecordProperty(std::to_string(rates[r]) + " " + input.name, std::to_string(leak));
        }
    }
}

}  // namespace
}  // namespace tq::ac3

// The span24 quality frame: its checks, an exactly fitting and an oversized
// frame, a silent frame, and the state it carries.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "dts/span24/span24_quality_frame.h"
#include "dts/tests/span24_fixtures.h"
#include "testing/dts_core_reader.h"
#include "testing/expect_throw.h"

namespace {

using namespace tq::dts;
using namespace tq::dts::span24_test;
using tq::testing::expect_throw_message;

// The three refused calls share one state, and the check after them shows that a refused call
// leaves its psycho history unset.
TEST(Span24QualityFrame, ChannelCountMustMatchAmode) {
    Span24FrameState state;
    const Span24QualityConfig config = production_config(48000, 768000);
    const std::vector<double> mono(1024, 0.0), stereo(2048, 0.0);
    // A 1024-sample buffer with AMODE 2 and a 2048-sample buffer with AMODE 0 both fail the
    // channel check as invalid_argument, while AMODE 10 fails with a different exception type and
    // message.
    expect_throw_message<std::invalid_argument>(
        [&] { encode_span24_quality_frame(mono, 2, state, 48000, 768000, 2048, config); },
        "span24 quality AMODE channel mismatch");
    expect_throw_message<std::invalid_argument>(
        [&] { encode_span24_quality_frame(stereo, 0, state, 48000, 768000, 2048, config); },
        "span24 quality AMODE channel mismatch");
    expect_throw_message<std::runtime_error>(
        [&] { encode_span24_quality_frame(stereo, 10, state, 48000, 768000, 2048, config); }, "unsupported AMODE");
    EXPECT_FALSE(state.psycho_history.valid);
    // The same mono buffer is accepted with AMODE 0, and the frame header reads back as one
    // channel.
    const Span24QualityFrame mono_frame = encode_span24_quality_frame(mono, 0, state, 48000, 768000, 2048, config);
    EXPECT_EQ(tq::testing::read_dts_core_frame(mono_frame.frame_bytes).primary.channels, 1u);
}

TEST(Span24QualityFrame, ExactFitAndOverTarget) {
    const auto frames = subband_frames(stereo_signal(2048, 44100));
    // No upgrade possible: the frame is the starting payload alone.
    Span24QualityConfig fixed = production_config(44100, 768000);
    fixed.max_abits_24 = fixed.max_abits_8 = 9;
    Span24FrameState state;
    // A roomy target of 2229 bytes, so the payload ends well before the frame does; both channels
    // come out with BHUFF 5.
    const Span24QualityFrame roomy = encode_span24_quality_frame(frames[1], 2, state, 44100, 768000, 2229, fixed);
    const auto fields = tq::testing::read_dts_core_frame(roomy.frame_bytes);
    EXPECT_EQ(fields.primary.bhuff, (std::vector<std::uint32_t>{5, 5}));
    // This is the smallest whole-byte size that holds the payload: a payload ending at bit 17001
    // gives (17001 + 7) / 8 = 2126 bytes.
    const auto exact = static_cast<std::uint16_t>((fields.payload_end_bit + 7) / 8);

    // A fresh state gives this encode the same starting history as the roomy one; reusing state
    // would feed in the history the first call left and could change the bytes.
    Span24FrameState fresh;
    const Span24QualityFrame fit = encode_span24_quality_frame(frames[1], 2, fresh, 44100, 768000, exact, fixed);
    ASSERT_EQ(fit.frame_bytes.size(), exact);
    const auto fit_fields = tq::testing::read_dts_core_frame(fit.frame_bytes);
    EXPECT_EQ(fit_fields.payload_end_bit, fields.payload_end_bit);
    // The payload ends inside the last byte, so exact is tight and leaves no spare byte.
    EXPECT_GT(fit_fields.payload_end_bit, 8u * (exact - 1));
    // The bytes after the header's FSIZE field are those of the roomy frame.
    EXPECT_TRUE(std::equal(fit.frame_bytes.begin() + 8, fit.frame_bytes.end(), roomy.frame_bytes.begin() + 8));

    Span24FrameState again;
    // One byte under the exact fit is refused with runtime_error rather than written short.
    expect_throw_message<std::runtime_error>(
        [&] { encode_span24_quality_frame(frames[1], 2, again, 44100, 768000, exact - 1, fixed); },
        "span24 quality frame exceeds target size");
    // A target below the starting payload leaves the allocator nothing to do.
    expect_throw_message<std::runtime_error>(
        [&] { encode_span24_quality_frame(frames[1], 2, again, 44100, 768000, 1000, production_config(44100, 768000)); },
        "span24 quality frame exceeds target size");
    // 95 bytes is below the 96-byte floor the message names, so it is refused as invalid_argument.
    expect_throw_message<std::invalid_argument>(
        [&] { encode_span24_quality_frame(frames[1], 2, again, 44100, 768000, 95, fixed); }, "frame size 96..16384");
}

TEST(Span24QualityFrame, SilentFrameIsTheStartingPayloadAndZeroFill) {
    const std::vector<double> silence(2048, 0.0);
    Span24FrameState state;
    const Span24QualityFrame r =
        encode_span24_quality_frame(silence, 2, state, 48000, 1024000, 2730, production_config(48000, 1024000));
    ASSERT_EQ(r.frame_bytes.size(), 2730u);
    const auto f = tq::testing::read_dts_core_frame(r.frame_bytes);
    // Silence picks BHUFF 6 for each channel, where the tone signal in the exact-fit test picked
    // 5.
    EXPECT_EQ(f.primary.bhuff, (std::vector<std::uint32_t>{6, 6}));
    EXPECT_TRUE(f.zero_after_payload);
    for (const auto& sub : f.subframes) {
        for (std::size_t c = 0; c < 2; ++c) {
            // Every band of both channels keeps allocation 9 with scale index 0 and transient mode
            // 0, and every coded sample of each subsubframe is 0.
            EXPECT_EQ(sub.abits[c], std::vector<std::uint32_t>(32, 9));
            EXPECT_EQ(sub.scales[c], std::vector<std::uint32_t>(32, 0));
            EXPECT_EQ(sub.tmode[c], std::vector<std::uint32_t>(32, 0));
            for (const auto& ssf : sub.codes) EXPECT_EQ(ssf[c], std::vector<std::int32_t>(256, 0));
        }
    }
    // Even a silent frame leaves a valid history, with two rows for the two channels.
    EXPECT_TRUE(state.psycho_history.valid);
    EXPECT_EQ(state.psycho_history.rows.size(), 2u);
}

// The frame reads the psycho history its previous frame left and rewrites it.
TEST(Span24QualityFrame, CarriesThePsychoHistory) {
    const auto frames = subband_frames(stereo_signal(4096, 48000));
    const Span24QualityConfig config = production_config(48000, 768000);
    Span24FrameState state;
    std::vector<std::vector<std::uint8_t>> stream;
    // One state is carried through every frame in order, as a stream encoder carries it.
    for (const auto& f : frames) stream.push_back(encode_span24_quality_frame(f, 2, state, 48000, 768000, 2048, config).frame_bytes);
    PsychoHistory expected;
    // The expected history comes from the psycho analysis alone, run over the same frames in
    // order, so the encoder must leave exactly what that analysis leaves.
    for (const auto& f : frames) analyze_psycho_with_history(f, expected, config.psycho);
    EXPECT_EQ(state.psycho_history, expected);

    // Frame 3 alone, from the history frames 0..2 left: the same bytes.
    Span24FrameState resumed;
    for (std::size_t i = 0; i < 3; ++i) analyze_psycho_with_history(frames[i], resumed.psycho_history, config.psycho);
    EXPECT_EQ(encode_span24_quality_frame(frames[3], 2, resumed, 48000, 768000, 2048, config).frame_bytes, stream[3]);
    Span24FrameState cold;
    // A cold state gives different bytes, which shows the history shapes the frame and that the
    // match above is not by chance.
    EXPECT_NE(encode_span24_quality_frame(frames[3], 2, cold, 48000, 768000, 2048, config).frame_bytes, stream[3]);
}

}  // namespace

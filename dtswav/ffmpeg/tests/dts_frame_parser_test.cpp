#include <gtest/gtest.h>

#include <vector>

#include "dtswav/ffmpeg/dts_frame_parser.h"
#include "dtswav/tests/dts_carrier_fixture.h"

namespace tq::dtswav {
namespace {

using dtswav::testing::Bytes;

const DtsParserMessages kMessages = {"init", "parse", "flush"};

std::vector<Bytes> frames_of(const Bytes& stream, std::size_t chunk) {
    std::vector<Bytes> frames;
    parse_dts_frames(stream.data(), stream.size(), kMessages,
                     [&](const std::uint8_t* bytes, int size, int, bool) { frames.emplace_back(bytes, bytes + size); },
                     chunk);
    return frames;
}

// Fed in small pieces (as a payload beyond one call's int length is), the
// parser delimits the same frames as when it gets the whole stream at once,
// the last one included.
TEST(DtsFrameParser, ChunkedFeedingGivesTheSameFrames) {
    const Bytes& stream = dtswav::testing::encoded_dts_stream();
    const std::vector<std::size_t> offsets = dtswav::testing::frame_offsets(stream);
    const std::vector<Bytes> whole = frames_of(stream, kParserChunk);
    ASSERT_EQ(whole.size(), offsets.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : stream.size();
        EXPECT_EQ(whole[i], Bytes(stream.begin() + static_cast<std::ptrdiff_t>(offsets[i]),
                                  stream.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    EXPECT_EQ(frames_of(stream, 333), whole);
    EXPECT_EQ(frames_of(stream, 1), whole);
    EXPECT_TRUE(frames_of(Bytes{}, kParserChunk).empty());
}

// Only the last bytes are copied with padding; streams shorter and longer
// than that copy split into their frames, whole or fed in small pieces.
TEST(DtsFrameParser, StreamsAroundThePaddedTailGiveTheirFrames) {
    const Bytes& stream = dtswav::testing::encoded_dts_stream();
    const std::vector<std::size_t> offsets = dtswav::testing::frame_offsets(stream);
    ASSERT_GE(offsets.size(), 4u);
    for (const std::size_t frames : {std::size_t{1}, std::size_t{2}, offsets.size() - 1}) {
        const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(offsets[frames]));
        const std::vector<Bytes> got = frames_of(part, kParserChunk);
        ASSERT_EQ(got.size(), frames) << part.size() << " bytes";
        EXPECT_EQ(got.back(), Bytes(part.begin() + static_cast<std::ptrdiff_t>(offsets[frames - 1]), part.end()));
        EXPECT_EQ(frames_of(part, 7), got);
    }
}

}  // namespace
}  // namespace tq::dtswav

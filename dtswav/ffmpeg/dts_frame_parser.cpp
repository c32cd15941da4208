#include "dtswav/ffmpeg/dts_frame_parser.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tq::dtswav {

namespace {

struct ParserCloser {
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};

// How many of the last bytes are copied with padding: at least the padding
// FFmpeg asks for, so that the caller's bytes before them serve as padding.
constexpr std::size_t kPaddedTail = 4096;
static_assert(kPaddedTail >= AV_INPUT_BUFFER_PADDING_SIZE);

struct ContextFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};

}  // namespace

void parse_dts_frames(const std::uint8_t* data, std::size_t size, const DtsParserMessages& messages,
                      const DtsFrameSink& sink, std::size_t chunk) {
    std::unique_ptr<AVCodecParserContext, ParserCloser> parser(av_parser_init(AV_CODEC_ID_DTS));
    if (!parser) throw std::runtime_error(messages.init_failed);
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_DTS);
    if (decoder == nullptr) throw std::runtime_error("FFmpeg DTS decoder is unavailable");
    std::unique_ptr<AVCodecContext, ContextFreer> context(avcodec_alloc_context3(decoder));
    if (!context) throw std::runtime_error("unable to allocate DTS parser context");

    // The parser may read a little past the bytes it is given. Every call but
    // those on the last few bytes is followed by more of the caller's own
    // bytes, so only that tail is copied, with zero padding after it.
    const std::size_t tail = std::min(size, kPaddedTail);
    std::vector<std::uint8_t> padded(data + (size - tail), data + size);
    padded.resize(tail + AV_INPUT_BUFFER_PADDING_SIZE, 0);

    // Feeds one stretch of bytes; false when a call consumed nothing and
    // yielded no frame, which ends the parsing.
    auto feed = [&](const std::uint8_t* next, std::size_t remaining) {
        while (remaining > 0) {
            std::uint8_t* out = nullptr;
            int out_size = 0;
            const int length = static_cast<int>(std::min({remaining, chunk, kParserChunk}));
            const int used = av_parser_parse2(parser.get(), context.get(), &out, &out_size, next, length,
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) throw std::runtime_error(messages.parse_failed);
            const std::size_t consumed = std::min(static_cast<std::size_t>(used), remaining);
            next += consumed;
            remaining -= consumed;
            if (out_size > 0) sink(out, out_size, parser->duration, false);
            if (consumed == 0 && out_size <= 0) return false;
        }
        return true;
    };
    if (feed(data, size - tail)) feed(padded.data(), tail);
    for (;;) {
        std::uint8_t* out = nullptr;
        int out_size = 0;
        const int used = av_parser_parse2(parser.get(), context.get(), &out, &out_size, nullptr, 0,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) throw std::runtime_error(messages.flush_failed);
        if (out_size <= 0) break;
        sink(out, out_size, parser->duration, true);
    }
}

}  // namespace tq::dtswav

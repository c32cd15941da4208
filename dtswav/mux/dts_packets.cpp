/*
 * Cuts the payload, from its first sync on, into DTS frames with FFmpeg's parser, copying each
 * frame into a DtsPacket, and decodes one frame to learn the stream's rate, channel count, layout
 * and samples per frame. packetize_dts runs first and probe_dts_stream takes one of the packets it
 * returned. The freer structs let unique_ptr release FFmpeg objects through their free functions,
 * which take the address of the pointer, on every path including a throw.
 */
#include "dtswav/mux/dts_packets.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "dtswav/ffmpeg/dts_frame_parser.h"
#include "dtswav/ffmpeg/ffmpeg_error.h"

namespace tq::dtswav {

namespace {

struct CodecContextFreer {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};

}  // namespace

// After av_channel_layout_copy the layout may own allocated data, so it is released here; copying
// the struct is deleted so that release happens once.
DtsStreamParams::~DtsStreamParams() { av_channel_layout_uninit(&layout); }

std::vector<DtsPacket> packetize_dts(const DtsInput& input) {
    // An offset at or past the end leaves nothing to parse and would make the length below wrap
    // around.
    if (input.sync_offset >= input.payload.size()) throw std::runtime_error("invalid DTS sync offset");
    std::vector<DtsPacket> packets;
    const DtsParserMessages messages = {"unable to initialise DTS parser for Matroska muxing",
                                        "DTS parser error during Matroska muxing",
                                        "DTS parser flush error during Matroska muxing"};
    parse_dts_frames(input.payload.data() + input.sync_offset, input.payload.size() - input.sync_offset, messages,
                     [&](const std::uint8_t* bytes, int size, int duration, bool) {
                         packets.push_back(DtsPacket{std::vector<std::uint8_t>(bytes, bytes + size), duration});
                     });
    if (packets.empty()) throw std::runtime_error("DTS stream contained no complete packets for Matroska muxing");
    return packets;
}

void probe_dts_stream(const DtsPacket& first, DtsStreamParams& params) {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_DTS);
    if (decoder == nullptr) throw std::runtime_error("FFmpeg DTS decoder is unavailable");
    std::unique_ptr<AVCodecContext, CodecContextFreer> context(avcodec_alloc_context3(decoder));
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!context || !packet || !frame) throw std::runtime_error("FFmpeg allocation failed while probing DTS stream");

    int result = avcodec_open2(context.get(), decoder, nullptr);
    if (result < 0) {
        throw std::runtime_error("unable to open DTS decoder for Matroska probe: " + ffmpeg_error_text(result));
    }
    // av_new_packet also allocates zeroed padding after the data, which the decoder may read
    // beyond the frame's bytes.
    result = av_new_packet(packet.get(), static_cast<int>(first.bytes.size()));
    if (result < 0) throw std::runtime_error("unable to allocate DTS probe packet: " + ffmpeg_error_text(result));
    std::memcpy(packet->data, first.bytes.data(), first.bytes.size());
    result = avcodec_send_packet(context.get(), packet.get());
    if (result < 0) throw std::runtime_error("DTS probe packet rejected: " + ffmpeg_error_text(result));
    // One packet is sent and one frame requested; if the decoder needs more input first, this
    // returns an error and the probe fails.
    result = avcodec_receive_frame(context.get(), frame.get());
    if (result < 0) {
        throw std::runtime_error("unable to decode first DTS frame for stream parameters: " +
                                 ffmpeg_error_text(result));
    }
    if (frame->sample_rate < 1 || frame->ch_layout.nb_channels < 1 || frame->nb_samples < 1) {
        throw std::runtime_error("DTS probe returned invalid stream parameters");
    }
    params.sample_rate = frame->sample_rate;
    params.channels = frame->ch_layout.nb_channels;
    params.samples_per_frame = frame->nb_samples;
    // Copied with av_channel_layout_copy rather than assigned, so params owns its own layout when
    // the frame is freed at the end of this function.
    if (av_channel_layout_copy(&params.layout, &frame->ch_layout) < 0) {
        throw std::runtime_error("unable to copy DTS channel layout");
    }
}

}  // namespace tq::dtswav

// Decoding the DTS stream through FFmpeg's DTS parser and decoder into 24-bit
// PCM, written as FLAC or WAVE. The payload goes to the parser as stored from
// the first sync on, whatever its packing: FFmpeg reads all four.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "dtswav/decode/flac_output.h"
#include "dtswav/decode/wav_output.h"
#include "dtswav/driver/pcm_decode_entry.h"
#include "dtswav/ffmpeg/dts_frame_parser.h"
#include "dtswav/ffmpeg/ffmpeg_error.h"
#include "dtswav/output/staged_output.h"

namespace tq::dtswav {

namespace {

struct DecodeState {
    const std::filesystem::path& output;  // the requested file, replaced once decoding has finished
    StagedOutput staged;                  // where the writers write meanwhile
    bool to_flac;
    bool overwrite;
    bool quiet;
    const TagSet& tags;

    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool have_frame = false;
    int sample_rate = 0;          // of the first frame
    AVChannelLayout layout{};     // of the first frame
    FlacOutput flac;
    WavOutput wav;

    DecodeState(const std::filesystem::path& output_path, bool flac_output, bool overwrite_output, bool quiet_run,
                const TagSet& tag_set)
        : output(output_path),
          staged(output_path, overwrite_output),
          to_flac(flac_output),
          overwrite(overwrite_output),
          quiet(quiet_run),
          tags(tag_set) {}
    DecodeState(const DecodeState&) = delete;
    DecodeState& operator=(const DecodeState&) = delete;
    ~DecodeState() {
        av_channel_layout_uninit(&layout);
        avcodec_free_context(&decoder);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
};

// The output exists only once a frame has decoded: a stream without audio
// leaves nothing behind. A file is written beside the requested output and
// replaces it only once complete, so that a failure (or an input named as its
// own output) never loses a file that stood there; a device is written as it is.
void open_output(DecodeState& s, const AVFrame& first) {
    check_output_replaceable(s.output, s.overwrite);
    s.staged.open_or_throw(s.to_flac ? "unable to create FLAC output" : "unable to create WAV output");
    if (!s.staged.seeks()) {
        throw std::runtime_error(std::string("output is not seekable; ") + (s.to_flac ? "FLAC" : "WAV") +
                                 " output needs a file that can be rewritten");
    }
    if (s.to_flac) {
        flac_output_open(s.flac, s.staged.descriptor(), first.sample_rate, first.ch_layout, s.tags);
    } else {
        s.wav.open(s.staged.descriptor(), static_cast<std::uint32_t>(first.sample_rate),
                   static_cast<std::uint32_t>(first.ch_layout.nb_channels));
    }
}

void start_stream(DecodeState& s, const AVFrame& first) {
    if (first.sample_rate < 1 || first.ch_layout.nb_channels < 1)
        throw std::runtime_error("decoder returned invalid stream parameters");
    if (av_channel_layout_copy(&s.layout, &first.ch_layout) < 0) throw std::runtime_error("FFmpeg allocation failed");
    s.sample_rate = first.sample_rate;
    char description[128] = {};
    av_channel_layout_describe(&first.ch_layout, description, sizeof description);
    if (!s.quiet) {
        std::cout << "Decoded: " << first.sample_rate << " Hz, " << first.ch_layout.nb_channels << " ch";
        if (description[0] != '\0') std::cout << " (" << description << ")";
        std::cout << ", PCM24 output\n";
    }
    s.have_frame = true;
    open_output(s, first);
}

// A stream that changes its layout or rate part-way cannot go into one file.
void check_stream_unchanged(const DecodeState& s, const AVFrame& frame) {
    if (av_channel_layout_compare(&s.layout, &frame.ch_layout) != 0)
        throw std::runtime_error("DTS channel layout changed during stream");
    if (frame.sample_rate != s.sample_rate) throw std::runtime_error("DTS sample rate changed during stream");
}

void pump_decoded_frames(DecodeState& s) {
    for (;;) {
        const int received = avcodec_receive_frame(s.decoder, s.frame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        if (received < 0) throw std::runtime_error("DTS decode failed: " + ffmpeg_error_text(received));
        if (!s.have_frame) start_stream(s, *s.frame);
        check_stream_unchanged(s, *s.frame);
        if (s.to_flac) {
            flac_output_write_frame(s.flac, *s.frame);
        } else {
            s.wav.write_frame(*s.frame);
        }
        av_frame_unref(s.frame);
    }
}

// The parser's last frame holds whatever followed the last sync. When the
// decoder finds it invalid (a frame cut short where a rip or file ends, or
// junk after the last frame), it is skipped, with a line in the report, so
// that the frames before it are kept; anywhere else an invalid frame fails.
void send_packet(DecodeState& s, const std::uint8_t* data, int size, bool at_end) {
    // Not reference-counted: the decoder copies the bytes it keeps.
    s.packet->data = const_cast<std::uint8_t*>(data);
    s.packet->size = size;
    const int sent = avcodec_send_packet(s.decoder, s.packet);
    s.packet->data = nullptr;
    s.packet->size = 0;
    if (sent == AVERROR_INVALIDDATA && at_end && s.have_frame) {
        if (!s.quiet) std::cout << "Incomplete last DTS frame skipped: " << size << " bytes\n";
        return;
    }
    if (sent < 0) throw std::runtime_error("DTS packet rejected: " + ffmpeg_error_text(sent));
    pump_decoded_frames(s);
}

void run_decode(DecodeState& s, const DtsInput& input) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DTS);
    if (!codec) throw std::runtime_error("FFmpeg DTS decoder is unavailable");
    s.decoder = avcodec_alloc_context3(codec);
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.decoder || !s.packet || !s.frame) throw std::runtime_error("FFmpeg allocation failed");
    s.decoder->request_sample_fmt = AV_SAMPLE_FMT_S32P;  // only a request: each frame says what it holds
    const int opened = avcodec_open2(s.decoder, codec, nullptr);
    if (opened < 0) throw std::runtime_error("unable to open DTS decoder: " + ffmpeg_error_text(opened));

    const std::size_t offset = std::min<std::size_t>(input.sync_offset, input.payload.size());
    // The parser is flushed at the end, so the last frame is decoded too.
    const DtsParserMessages messages = {"unable to initialise DTS parser", "DTS parser error", "DTS parser error"};
    parse_dts_frames(input.payload.data() + offset, input.payload.size() - offset, messages,
                     [&s](const std::uint8_t* bytes, int size, int, bool at_end) { send_packet(s, bytes, size, at_end); });
    avcodec_send_packet(s.decoder, nullptr);  // enter draining; the result does not matter
    pump_decoded_frames(s);
    if (!s.have_frame) throw std::runtime_error("DTS stream contained no decodable audio frames");

    if (s.to_flac) {
        flac_output_finish(s.flac);
    } else {
        s.wav.finalize();
    }
    s.staged.commit();
}

}  // namespace

void decode_dts_to_pcm24(const DtsInput& input, const std::filesystem::path& output, bool to_flac, bool overwrite,
                         bool quiet, const TagSet& tags) {
    DecodeState state(output, to_flac, overwrite, quiet, tags);
    run_decode(state, input);
}

}  // namespace tq::dtswav

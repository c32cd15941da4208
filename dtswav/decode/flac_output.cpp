/*
 * Encodes decoded DTS frames to a FLAC file through FFmpeg's FLAC encoder, with 24-bit samples
 * carried in 32-bit values. flac_output_open writes the "fLaC" marker, a STREAMINFO block taken
 * from the encoder's extradata and a Vorbis comment block. flac_output_write_frame gathers
 * interleaved samples in the pending buffer and sends only whole encoder frames.
 * flac_output_finish sends the remainder, drains the encoder, then seeks back to patch the total
 * sample count into the saved STREAMINFO copy and closes the file. Calls must run in that order:
 * open, any number of frames, then finish.
 */
#include "dtswav/decode/flac_output.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "dtswav/decode/pcm24_conversion.h"
#include "dtswav/decode/vorbis_comment.h"
#include "dtswav/ffmpeg/ffmpeg_error.h"
#include "dtswav/output/write_failure.h"
#include "platform/descriptor_stream.h"

namespace tq::dtswav {

namespace {

// The last-block flag stays clear because a Vorbis comment block is written after STREAMINFO.
constexpr std::uint8_t kStreaminfoHeader[4] = {0x00, 0x00, 0x00, 0x22};  // not last, type 0, 34 bytes

// Lets a unique_ptr free an AVFrame on every exit, including throws.
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

void write_or_throw(std::FILE* file, const void* data, std::size_t size, const char* message) {
    // Cleared so that a short write reports its own errno, not one left over from an earlier call.
    errno = 0;
    if (std::fwrite(data, 1, size, file) != size) throw_with_reason(message, errno);
}

// For a flush, seek or close that failed just now.
void check(bool done, const char* message) {
    if (!done) throw_with_reason(message, errno);
}

int encoder_frame_length(const FlacOutput& out) {
    // A frame_size of 0 means the encoder set no fixed length, so the default length is used to
    // size the batches.
    return out.context->frame_size > 0 ? out.context->frame_size : kDefaultFlacFrameLength;
}

}  // namespace

FlacOutput::~FlacOutput() {
    // finish sets file to null after closing it, so this close runs only when finish did not
    // complete.
    if (file) std::fclose(file);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

void flac_output_open(FlacOutput& out, int fd, int sample_rate,
                      const AVChannelLayout& layout, const TagSet& tags) {
    out.codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
    if (!out.codec) throw std::runtime_error("FFmpeg FLAC encoder is unavailable");
    out.context = avcodec_alloc_context3(out.codec);
    out.packet = av_packet_alloc();
    if (!out.context || !out.packet) throw std::runtime_error("FLAC encoder allocation failed");

    out.context->sample_rate = sample_rate;
    // Packed (interleaved) 32-bit samples, of which the encoder keeps 24 bits.
    out.context->sample_fmt = AV_SAMPLE_FMT_S32;
    out.context->bits_per_raw_sample = 24;
    if (av_channel_layout_copy(&out.context->ch_layout, &layout) < 0)
        throw std::runtime_error("unable to copy FLAC channel layout");
    // Cached because write_frame and finish size their batches from it.
    out.channels = out.context->ch_layout.nb_channels;
    const int opened = avcodec_open2(out.context, out.codec, nullptr);
    if (opened < 0) throw std::runtime_error("unable to open FLAC encoder: " + ffmpeg_error_text(opened));

    // Wraps the staged output's descriptor in a stdio stream that this struct then owns.
    out.file = platform::open_stdio_on(fd, "wb");
    if (!out.file) throw_with_reason("unable to create FLAC output", errno);
    write_or_throw(out.file, "fLaC", 4, "error writing FLAC stream marker");
    if (!out.context->extradata || out.context->extradata_size < static_cast<int>(kStreaminfoBytes))
        throw std::runtime_error("FFmpeg FLAC encoder did not provide STREAMINFO");
    // A copy is kept so that the total sample count can be patched in later and written back over
    // the original.
    std::memcpy(out.streaminfo, out.context->extradata, kStreaminfoBytes);
    write_or_throw(out.file, kStreaminfoHeader, sizeof kStreaminfoHeader, "error writing FLAC STREAMINFO header");
    // Recorded just after the 4-byte block header, which is where finish seeks to rewrite the
    // 34-byte body.
    out.streaminfo_offset = std::ftell(out.file);
    if (out.streaminfo_offset < 0) throw std::runtime_error("error writing FLAC STREAMINFO");
    write_or_throw(out.file, out.streaminfo, kStreaminfoBytes, "error writing FLAC STREAMINFO");
    write_flac_vorbis_comment_block(out.file, tags);
}

void flac_output_write_frame(FlacOutput& out, const AVFrame& frame) {
    // Only the values appended by this call are shifted; older pending values were already
    // shifted.
    const std::size_t start = out.pending.size();
    append_frame_pcm24(frame, out.channels, out.pending);
    // The encoder takes 32-bit samples and keeps their top 24 bits.
    for (std::size_t i = start; i < out.pending.size(); ++i)
        out.pending[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.pending[i]) << 8);

    // For example, a 4096-frame encoder length with 2 channels needs 8192 values per send; 20000
    // pending values give two sends and leave 3616.
    const std::size_t frame_values = static_cast<std::size_t>(encoder_frame_length(out)) * out.channels;
    std::size_t sent = 0;
    while (out.pending.size() - sent >= frame_values) {
        flac_output_send_frame(out, out.pending.data() + sent, encoder_frame_length(out));
        sent += frame_values;
    }
    // The consumed prefix is erased once, after the loop, instead of after each send.
    out.pending.erase(out.pending.begin(), out.pending.begin() + static_cast<std::ptrdiff_t>(sent));
}

void flac_output_send_frame(FlacOutput& out, const std::int32_t* samples, int count) {
    // A zero count is ignored, so an empty remainder never reaches the encoder.
    if (!out.context || count <= 0) return;
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!frame) throw std::runtime_error("FLAC frame allocation failed");
    frame->format = out.context->sample_fmt;
    frame->sample_rate = out.context->sample_rate;
    frame->nb_samples = count;
    if (av_channel_layout_copy(&frame->ch_layout, &out.context->ch_layout) < 0)
        throw std::runtime_error("unable to copy FLAC frame channel layout");
    const int allocated = av_frame_get_buffer(frame.get(), 0);
    if (allocated < 0) throw std::runtime_error("unable to allocate FLAC frame buffer: " + ffmpeg_error_text(allocated));
    // pending holds interleaved values, matching the packed layout of data[0] for
    // AV_SAMPLE_FMT_S32.
    std::memcpy(frame->data[0], samples,
                static_cast<std::size_t>(count) * static_cast<std::size_t>(out.channels) * sizeof(std::int32_t));
    const int sent = avcodec_send_frame(out.context, frame.get());
    frame.reset();
    if (sent < 0) throw std::runtime_error("FLAC frame rejected: " + ffmpeg_error_text(sent));
    // Counts frames (samples per channel), the unit STREAMINFO uses for its total.
    out.total_samples += static_cast<std::uint64_t>(count);
    flac_output_drain_packets(out);
}

void flac_output_drain_packets(FlacOutput& out) {
    for (;;) {
        const int received = avcodec_receive_packet(out.context, out.packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        if (received < 0) throw std::runtime_error("FLAC encoding failed: " + ffmpeg_error_text(received));
        // The encoder's last packet may be empty (it only carries updated
        // stream parameters, which this writer does not use).
        const std::size_t size = static_cast<std::size_t>(out.packet->size);
        errno = 0;
        const bool written = size == 0 || std::fwrite(out.packet->data, 1, size, out.file) == size;
        // Captured before av_packet_unref, which could overwrite errno.
        const int error = errno;
        av_packet_unref(out.packet);
        if (!written) throw_with_reason("error writing FLAC output", error);
    }
}

void patch_streaminfo_total(std::uint8_t* streaminfo, std::uint64_t total) {
    // STREAMINFO's total is 36 bits: the low nibble of byte 13 and bytes 14 to 17. The high nibble
    // of byte 13 belongs to the bits-per-sample field and is kept. For example, 0x123456789 sets
    // that nibble to 1 and the four bytes to 23 45 67 89.
    if (total >= (std::uint64_t{1} << 36))
        throw std::runtime_error("FLAC total sample count exceeds the 36-bit STREAMINFO limit");
    streaminfo[13] = static_cast<std::uint8_t>((streaminfo[13] & 0xF0) | ((total >> 32) & 0x0F));
    streaminfo[14] = static_cast<std::uint8_t>(total >> 24);
    streaminfo[15] = static_cast<std::uint8_t>(total >> 16);
    streaminfo[16] = static_cast<std::uint8_t>(total >> 8);
    streaminfo[17] = static_cast<std::uint8_t>(total);
}

void flac_output_finish(FlacOutput& out) {
    // A remainder shorter than one encoder frame is sent as a final short frame.
    if (!out.pending.empty()) {
        if (out.channels <= 0 || out.pending.size() % static_cast<std::size_t>(out.channels) != 0)
            throw std::runtime_error("internal FLAC PCM buffer is not channel-aligned");
        flac_output_send_frame(out, out.pending.data(),
                               static_cast<int>(out.pending.size() / static_cast<std::size_t>(out.channels)));
        out.pending.clear();
    }
    const int flushed = avcodec_send_frame(out.context, nullptr);
    // AVERROR_EOF means the encoder is already flushing, so it is not an error here.
    if (flushed < 0 && flushed != AVERROR_EOF)
        throw std::runtime_error("unable to flush FLAC encoder: " + ffmpeg_error_text(flushed));
    flac_output_drain_packets(out);

    if (!out.file || out.streaminfo_offset < 0) throw std::runtime_error("FLAC STREAMINFO patch state is invalid");
    patch_streaminfo_total(out.streaminfo, out.total_samples);
    // Pending buffered writes are flushed first, so their failure gets its own message before the
    // seek.
    check(std::fflush(out.file) == 0, "unable to flush FLAC output before STREAMINFO update");
    check(std::fseek(out.file, out.streaminfo_offset, SEEK_SET) == 0, "unable to seek back to FLAC STREAMINFO");
    write_or_throw(out.file, out.streaminfo, kStreaminfoBytes, "unable to update FLAC STREAMINFO total sample count");
    check(std::fflush(out.file) == 0, "unable to flush updated FLAC STREAMINFO");
    // Returns to the end so that the stream position is left after the last packet.
    check(std::fseek(out.file, 0, SEEK_END) == 0, "unable to restore FLAC output position");
    std::FILE* file = out.file;
    // Cleared before fclose so the destructor never closes the stream a second time, even if this
    // close fails.
    out.file = nullptr;
    check(std::fclose(file) == 0, "unable to close FLAC output");
}

}  // namespace tq::dtswav

#include "dtswav/mux/matroska_mux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "dtswav/ffmpeg/ffmpeg_error.h"
#include "dtswav/mux/dts_packets.h"
#include "dtswav/mux/matroska_tags.h"
#include "dtswav/output/staged_output.h"
#include "dtswav/program_info.h"

namespace tq::dtswav {

namespace {

// FFmpeg's file protocol's buffer size: the muxer sees the writes it would see.
constexpr int kIoBufferBytes = 32768;

int write_to_descriptor(void* opaque, std::uint8_t* data, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
        done += static_cast<int>(n);
    }
    return done;
}

std::int64_t seek_descriptor(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// The output context with the I/O context this run made on the output's
// descriptor.
struct MatroskaOutput {
    AVFormatContext* format = nullptr;
    bool opened_io = false;
    int fd = -1;

    // Flushes and frees the I/O context; its error (a negative AVERROR), or 0.
    int close_io() {
        if (!opened_io) return 0;
        opened_io = false;
        avio_flush(format->pb);
        const int error = format->pb->error;
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
        return error;
    }

    ~MatroskaOutput() {
        if (format == nullptr) return;
        close_io();
        avformat_free_context(format);
    }
};

struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

void check(int result, const char* message) {
    if (result < 0) throw std::runtime_error(message + ffmpeg_error_text(result));
}

// Creates the context and the one DTS stream, and sets the tags.
AVStream* set_up_output(MatroskaOutput& out, const std::string& path, const DtsStreamParams& params,
                        const TagSet& tags) {
    if (avformat_alloc_output_context2(&out.format, nullptr, "matroska", path.c_str()) < 0 || out.format == nullptr) {
        throw std::runtime_error("unable to create Matroska output context");
    }
    AVStream* stream = avformat_new_stream(out.format, nullptr);
    if (stream == nullptr) throw std::runtime_error("unable to create Matroska DTS stream");
    stream->time_base = AVRational{1, params.sample_rate};
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_DTS;
    stream->codecpar->sample_rate = params.sample_rate;
    if (av_channel_layout_copy(&stream->codecpar->ch_layout, &params.layout) < 0) {
        throw std::runtime_error("unable to set Matroska DTS channel layout");
    }
    set_matroska_tags(&stream->metadata, tags);
    set_matroska_tags(&out.format->metadata, tags);
    return stream;
}

// Writes the header. The muxer sets its own "encoder" tag while it
// initialises, so ours goes in between initialisation and the header.
void write_header(MatroskaOutput& out, int fd) {
    if ((out.format->oformat->flags & AVFMT_NOFILE) == 0) {
        out.fd = fd;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
        if (buffer == nullptr) throw std::runtime_error("unable to create Matroska output: out of memory");
        // A pipe cannot go back: without a seek the muxer writes a live
        // stream (no cues, no duration) instead of failing at its end.
        const bool seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
        out.format->pb = avio_alloc_context(buffer, kIoBufferBytes, 1, &out.fd, nullptr, write_to_descriptor,
                                            seekable ? seek_descriptor : nullptr);
        if (out.format->pb == nullptr) {
            av_free(buffer);
            throw std::runtime_error("unable to create Matroska output: out of memory");
        }
        out.opened_io = true;
    }
    check(avformat_init_output(out.format, nullptr), "unable to write Matroska header: ");
    av_dict_set(&out.format->metadata, "encoder", kEncoderTag, 0);
    check(avformat_write_header(out.format, nullptr), "unable to write Matroska header: ");
}

// Writes every packet, timestamped by a running sample count; returns the count.
std::int64_t write_packets(MatroskaOutput& out, AVStream* stream, const std::vector<DtsPacket>& packets,
                           int sample_rate) {
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet) throw std::runtime_error("unable to allocate Matroska packet");
    const AVRational sample_clock{1, sample_rate};
    std::int64_t n = 0;
    for (const DtsPacket& source : packets) {
        av_packet_unref(packet.get());
        check(av_new_packet(packet.get(), static_cast<int>(source.bytes.size())), "unable to allocate DTS mux packet: ");
        std::memcpy(packet->data, source.bytes.data(), source.bytes.size());
        packet->stream_index = stream->index;
        packet->pts = packet->dts = n;
        packet->duration = source.samples;
        packet->pos = -1;
        av_packet_rescale_ts(packet.get(), sample_clock, stream->time_base);
        check(av_interleaved_write_frame(out.format, packet.get()), "error writing DTS packet to Matroska: ");
        n += source.samples;
    }
    return n;
}

}  // namespace

void mux_dts_to_matroska(const std::filesystem::path& output, const DtsInput& input, bool overwrite, bool quiet,
                         const TagSet& tags) {
    check_output_replaceable(output, overwrite);
    std::vector<DtsPacket> packets = packetize_dts(input);
    DtsStreamParams params;
    probe_dts_stream(packets.front(), params);
    for (DtsPacket& packet : packets) {
        if (packet.samples < 1) packet.samples = params.samples_per_frame;
    }

    // Paths are bytes on this platform; FFmpeg takes them as they are. A
    // file is written beside the output and moved over it once finished, so a
    // failure leaves nothing of this run behind.
    StagedOutput staged(output, overwrite);
    staged.open_or_throw("unable to create Matroska output");
    const std::string path = output.string();
    AVRational time_base{};
    std::int64_t n = 0;
    {
        MatroskaOutput out;
        AVStream* stream = set_up_output(out, path, params, tags);
        write_header(out, staged.descriptor());
        n = write_packets(out, stream, packets, params.sample_rate);
        check(av_write_trailer(out.format), "unable to finalise Matroska output: ");
        time_base = stream->time_base;
        check(out.close_io(), "unable to finalise Matroska output: ");
    }
    staged.commit();

    if (quiet) return;
    std::cout << "DTS frames: " << packets.size() << "\n";
    std::cout << "Matroska timestamps: " << params.sample_rate << " Hz sample clock -> muxer time base "
              << time_base.num << "/" << time_base.den << ", " << params.samples_per_frame << " samples/frame\n";
    std::cout << "Duration: " << static_cast<double>(n) / params.sample_rate << " seconds\n";
    std::cout << "DTS bitstream copied without audio re-encoding\n";
}

}  // namespace tq::dtswav

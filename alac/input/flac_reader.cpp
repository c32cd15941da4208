#include "alac/input/flac_reader.h"

#include <cstdint>
#include <exception>
#include <new>

namespace tq {

namespace {

constexpr std::uint32_t kMaxChannels = 8;

// The client data of the libFLAC callbacks during one stream_flac_pcm call.
struct FlacPcmContext {
    const FlacApi* api = nullptr;
    AudioFormat* format = nullptr;
    PcmConsumer consumer = nullptr;
    PcmConsumerContext* consumer_context = nullptr;
    bool aborted = false;      // the consumer refused a block, or a frame had no samples
    bool format_seen = false;  // the first frame's format passed the checks
    std::string error;         // set when a frame is refused for its format
    int error_status = 0;      // libFLAC's status of the first decoding error
    bool error_seen = false;
    std::uint64_t frames_delivered = 0;  // per channel, handed to the consumer
};

std::string describe_shape(std::uint32_t channels, std::uint32_t bits, std::uint32_t rate) {
    return std::to_string(channels) + " ch, " + std::to_string(bits) + "-bit, " + std::to_string(rate) + " Hz";
}

// Fills the format from the first frame and checks it. False with the text in
// ctx.error.
bool accept_first_frame(FlacPcmContext& ctx, const FLAC__StreamDecoder* decoder) {
    AudioFormat& f = *ctx.format;
    f.sample_rate = ctx.api->get_sample_rate(decoder);
    f.bits_per_sample = ctx.api->get_bits_per_sample(decoder);
    f.channels = ctx.api->get_channels(decoder);
    f.total_frames = ctx.api->get_total_samples(decoder);
    f.frames_present = f.total_frames;
    if (f.sample_rate == 0 || f.channels == 0 || f.bits_per_sample == 0) {
        ctx.error = "FLAC stream did not provide a valid audio format after decoding started";
        return false;
    }
    if (f.channels > kMaxChannels) {
        ctx.error = "FLAC input has more than 8 channels; ALAC supports at most 8";
        return false;
    }
    const std::uint32_t bits = f.bits_per_sample;
    if (bits != 16 && bits != 20 && bits != 24 && bits != 32) {
        ctx.error = "FLAC input uses " + std::to_string(bits) +
                    "-bit PCM; TQ-ALAC accepts 16, 20, 24 or 32-bit input without conversion";
        return false;
    }
    ctx.format_seen = true;
    return true;
}

FLAC__StreamDecoderWriteStatus deliver_frame(FlacPcmContext& ctx, const FLAC__StreamDecoder* decoder,
                                             const FLAC__Frame* frame, const FLAC__int32* const buffer[]) {
    // libFLAC hands over a frame it filled with silence after reporting a
    // damaged one: nothing after a decoding error is the source's audio.
    if (ctx.error_seen) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    if (!ctx.format_seen && !accept_first_frame(ctx, decoder)) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;

    // Each frame carries its own header: the consumer reads format->channels
    // buffers of the first frame's depth, so a frame of another shape stops
    // the decode instead of being read past its buffers.
    const AudioFormat& f = *ctx.format;
    const FLAC__FrameHeader& h = frame->header;
    if (h.channels != f.channels || h.bits_per_sample != f.bits_per_sample || h.sample_rate != f.sample_rate) {
        ctx.error = "FLAC input changes format after its first frame (" +
                    describe_shape(h.channels, h.bits_per_sample, h.sample_rate) + " after " +
                    describe_shape(f.channels, f.bits_per_sample, f.sample_rate) + ")";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const std::uint32_t frames = ctx.api->get_blocksize(decoder);
    if (frames > 0 && ctx.consumer(ctx.consumer_context, buffer, frames)) {
        ctx.frames_delivered += frames;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    ctx.aborted = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

// libFLAC is C: an exception must not unwind through it. Anything the
// consumer throws becomes a failed decode with its text.
FLAC__StreamDecoderWriteStatus write_callback(const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* client_data) noexcept {
    auto& ctx = *static_cast<FlacPcmContext*>(client_data);
    try {
        return deliver_frame(ctx, decoder, frame, buffer);
    } catch (const std::bad_alloc&) {
        ctx.error = "out of memory while encoding FLAC input";
    } catch (const std::exception& e) {
        ctx.error = std::string("FLAC input could not be encoded: ") + e.what();
    } catch (...) {
        ctx.error = "FLAC input could not be encoded";
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void error_callback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client_data) noexcept {
    auto& ctx = *static_cast<FlacPcmContext*>(client_data);
    // The first report names the damage; libFLAC's later ones (lost sync
    // while it looks for the next frame) follow from it.
    if (ctx.error_seen) return;
    ctx.error_status = static_cast<int>(status);
    ctx.error_seen = true;
}

// Owns the decoder: finish is called exactly once (explicitly after the
// decode, or here on an early return), then the decoder is deleted.
class DecoderHandle {
public:
    explicit DecoderHandle(const FlacApi& api) : api_(api), decoder_(api.decoder_new()) {}
    ~DecoderHandle() {
        if (decoder_ == nullptr) return;
        finish();
        api_.decoder_delete(decoder_);
    }
    DecoderHandle(const DecoderHandle&) = delete;
    DecoderHandle& operator=(const DecoderHandle&) = delete;

    FLAC__StreamDecoder* get() const { return decoder_; }
    // False when MD5 checking was on and the decoded audio differs from the
    // stream's signature (a stream without one always passes).
    bool finish() {
        if (finished_) return true;
        finished_ = true;
        return api_.finish(decoder_) != 0;
    }

private:
    const FlacApi& api_;
    FLAC__StreamDecoder* decoder_;
    bool finished_ = false;
};

std::string with_state(const char* text, const char* state) {
    std::string message = text;
    if (state != nullptr && *state != '\0') message += std::string(": ") + state;
    return message;
}

}  // namespace

const char* flac_error_status_name(int status) {
    switch (status) {
        case 0: return "lost sync";
        case 1: return "bad frame header";
        case 2: return "frame CRC mismatch";
        case 3: return "unparseable stream";
        case 4: return "bad metadata";
        case 5: return "out of bounds";
        case 6: return "missing frame";
        default: return "decoder error";
    }
}

bool stream_flac_pcm(const FlacApi& api, const std::string& path, AudioFormat& format, PcmConsumer consumer,
                     PcmConsumerContext* consumer_context, std::string& error) {
    error.clear();
    DecoderHandle decoder(api);
    if (decoder.get() == nullptr) {
        error = "libFLAC could not allocate a decoder";
        return false;
    }
    FlacPcmContext ctx;
    ctx.api = &api;
    ctx.format = &format;
    ctx.consumer = consumer;
    ctx.consumer_context = consumer_context;

    if (api.set_md5_checking != nullptr) api.set_md5_checking(decoder.get(), true);
    if (api.init_file(decoder.get(), path.c_str(), write_callback, nullptr, error_callback, &ctx) !=
        FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        error = "libFLAC could not initialize the input file";
        return false;
    }
    if (!api.process_until_end_of_metadata(decoder.get())) {
        error = with_state("FLAC metadata decode failed", api.get_resolved_state_string(decoder.get()));
        return false;
    }
    format.total_frames = api.get_total_samples(decoder.get());
    format.frames_present = format.total_frames;  // checked against the decoded length at the end

    const bool ok = api.process_until_end_of_stream(decoder.get()) != 0;
    const std::string state = api.get_resolved_state_string(decoder.get()) != nullptr
                                  ? api.get_resolved_state_string(decoder.get())
                                  : "";
    const bool signature_matches = decoder.finish();

    if (ok && !ctx.aborted && ctx.error.empty() && !ctx.error_seen) {
        if (format.total_frames != 0 && ctx.frames_delivered < format.total_frames) {
            error = kFlacEndsEarlyMessage;
            return false;
        }
        if (!signature_matches) {
            error = kFlacMd5MismatchMessage;
            return false;
        }
        return true;
    }
    if (!ctx.error.empty()) {
        error = ctx.error;
    } else if (ctx.error_seen) {
        error = std::string("FLAC decode error: ") + flac_error_status_name(ctx.error_status);
    } else if (ctx.aborted) {
        error = "FLAC decode was aborted by the PCM consumer";
    } else {
        error = with_state("FLAC decode failed", state.c_str());
    }
    return false;
}

}  // namespace tq

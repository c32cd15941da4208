/*
 * Decodes a whole FLAC file into a PcmAudio through the bound libFLAC file decoder. read_flac_file
 * creates the decoder under a holder that deletes it on every exit, turns MD5 checking on when it
 * can, and registers three callbacks that share one FlacDecodeContext through client_data. The
 * write callback fixes the format from the first frame, checks every later frame against it and
 * appends scaled interleaved floats; the error callback only records a failure. After processing
 * and finishing, the result of both calls and the context's flag decide which message is thrown.
 */
#include "ac3/input/flac_reader.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "ac3/input/flac_api.h"
#include "platform/flac_library.h"
#include "platform/memory_budget.h"

namespace tq::ac3 {

namespace {

// Either callback may set `failed` and `error`; libFLAC calls them on this thread, during
// process_until_end_of_stream and finish.
struct FlacDecodeContext {
    std::uint32_t sample_rate = 0;  // 0 until the first frame arrives
    std::uint32_t channels = 0;
    std::uint32_t layout = kLayoutUnknown;
    std::vector<float> samples;
    // UINT64_MAX means no limit unless the caller sets a budget.
    std::uint64_t memory_budget_bytes = UINT64_MAX;
    std::uint32_t bits_per_sample = 0;
    bool failed = false;
    std::string error;
};

// Deletes the decoder on every way out of read_flac_file.
struct FlacDecoderHolder {
    const FlacApi* api;
    FLAC__StreamDecoder* decoder;
    ~FlacDecoderHolder() {
        // A null decoder, from a failed allocation, is never passed to delete.
        if (decoder) api->stream_decoder_delete(decoder);
    }
};

std::uint32_t flac_layout_code(std::uint32_t channels) {
    // Any other count, for example 3, 4, 5 or 7, gets kLayoutUnknown.
    switch (channels) {
        case 1: return kLayoutMono;
        case 2: return kLayoutStereo;
        case 6: return kLayout51;
        case 8: return kLayout71;
        default: return kLayoutUnknown;
    }
}

FLAC__StreamDecoderWriteStatus fail_frame(FlacDecodeContext& ctx, const char* message) {
    ctx.failed = true;
    ctx.error = message;
    // ABORT makes libFLAC stop decoding; the stored message is what read_flac_file throws later.
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

FLAC__StreamDecoderWriteStatus flac_write_callback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* client_data) {
    auto& ctx = *static_cast<FlacDecodeContext*>(client_data);
    if (frame == nullptr || buffer == nullptr) return fail_frame(ctx, "libFLAC supplied an invalid audio callback");
    const FLAC__FrameHeader& h = frame->header;
    // A depth of at most 32 keeps the shift below within 64 bits, and a nonzero rate is needed
    // because a zero sample_rate in the context marks that no frame has arrived yet.
    if (h.channels == 0 || h.channels > 8 || h.sample_rate == 0 || h.bits_per_sample == 0 ||
        h.bits_per_sample > 32) {
        return fail_frame(ctx, "libFLAC supplied an unsupported frame format");
    }
    // The first valid frame fixes rate, channels and depth; every later frame must match all
    // three.
    if (ctx.sample_rate == 0) {
        ctx.sample_rate = h.sample_rate;
        ctx.channels = h.channels;
        ctx.bits_per_sample = h.bits_per_sample;
        ctx.layout = flac_layout_code(h.channels);
    } else if (h.sample_rate != ctx.sample_rate || h.channels != ctx.channels ||
               h.bits_per_sample != ctx.bits_per_sample) {
        return fail_frame(ctx, "FLAC stream changes format mid-stream");
    }
    // 2^(bits-1); for 16 bits this is 32768, so -32768 maps to -1.0 and 32767 to about 0.99997.
    const double scale = static_cast<double>(std::uint64_t{1} << (h.bits_per_sample - 1));
    const std::size_t old_size = ctx.samples.size();
    // The new size is computed in 64 bits and compared as a float count; a 4096-sample stereo
    // block adds 8192 floats, or 32768 bytes of budget.
    const std::uint64_t new_size = old_size + static_cast<std::uint64_t>(h.blocksize) * h.channels;
    if (new_size > ctx.memory_budget_bytes / sizeof(float)) return fail_frame(ctx, "FLAC audio does not fit in memory");
    try {
        ctx.samples.resize(old_size + static_cast<std::size_t>(h.blocksize) * h.channels);
    } catch (const std::bad_alloc&) {
        // No exception may cross libFLAC's C frames.
        return fail_frame(ctx, "FLAC audio does not fit in memory");
    }
    float* out = ctx.samples.data() + old_size;
    for (std::uint32_t i = 0; i < h.blocksize; ++i) {
        for (std::uint32_t c = 0; c < h.channels; ++c) {
            // libFLAC hands one array per channel; the output interleaves them at i*channels+c,
            // dividing in double before rounding to float.
            out[static_cast<std::size_t>(i) * h.channels + c] = static_cast<float>(buffer[c][i] / scale);
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Metadata blocks are ignored; the format comes from the frame headers.
void flac_metadata_callback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}

void flac_error_callback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client_data) {
    auto& ctx = *static_cast<FlacDecodeContext*>(client_data);
    static const char* const kTexts[] = {"lost sync", "bad header", "frame CRC mismatch", "unparseable stream",
                                         "bad metadata"};
    const int code = static_cast<int>(status);
    ctx.failed = true;
    // The status is mapped to text by its index 0..4, and anything outside that range gets a
    // generic text; a later error overwrites an earlier one.
    ctx.error = std::string("libFLAC decode error: ") + (code >= 0 && code < 5 ? kTexts[code] : "unknown decoder error");
}

const char* init_status_text(int status) {
    // Status 0 is success and is never passed here.
    switch (status) {
        case 1: return "unsupported container";
        case 2: return "invalid callbacks";
        case 3: return "memory allocation error";
        case 4: return "error opening file";
        case 5: return "decoder already initialized";
        default: return "unknown init error";
    }
}

}  // namespace

PcmAudio read_flac_file(const std::string& path) {
    return read_flac_file(path, platform::decoded_audio_memory_budget());
}

PcmAudio read_flac_file(const std::string& path, std::uint64_t memory_budget_bytes) {
    const FlacApi& api = flac_api();
    // The binding's own reason is appended, so a missing library and a missing export give
    // different messages.
    if (!api.usable()) {
        throw std::runtime_error(std::string("FLAC input requires ") + platform::kFlacLibraryName +
                                 " at runtime: " + api.error);
    }
    FlacDecodeContext ctx;
    ctx.memory_budget_bytes = memory_budget_bytes;
    FlacDecoderHolder holder{&api, api.stream_decoder_new()};
    if (holder.decoder == nullptr) throw std::runtime_error("libFLAC decoder allocation failed");
    if (api.stream_decoder_set_md5_checking) api.stream_decoder_set_md5_checking(holder.decoder, true);
    const int init = static_cast<int>(api.stream_decoder_init_file(holder.decoder, path.c_str(), flac_write_callback,
                                                                   flac_metadata_callback, flac_error_callback, &ctx));
    // A throw here still deletes the decoder through the holder.
    if (init != 0) throw std::runtime_error(std::string("libFLAC init failed: ") + init_status_text(init));
    const bool processed = api.stream_decoder_process_until_end_of_stream(holder.decoder) != 0;
    // finish is called even when processing failed, so the MD5 result and the final state are
    // available below.
    const bool finished = api.stream_decoder_finish(holder.decoder) != 0;
    // With the whole stream decoded cleanly, only the MD5 check makes finish fail.
    if (processed && !finished && !ctx.failed) throw std::runtime_error(kFlacMd5MismatchMessage);
    if (!processed || !finished || ctx.failed) {
        // A callback's message is preferred; the decoder's resolved state text is used only when
        // no callback gave one and the optional export exists.
        if (ctx.error.empty() && api.stream_decoder_get_resolved_state_string) {
            const char* text = api.stream_decoder_get_resolved_state_string(holder.decoder);
            if (text) ctx.error = std::string("libFLAC decode failed: ") + text;
        }
        throw std::runtime_error(ctx.error.empty() ? std::string("libFLAC decode failed") : ctx.error);
    }
    // A stream with no frames also leaves sample_rate at 0, so it is rejected here rather than
    // returned.
    if (ctx.samples.empty()) throw std::runtime_error("FLAC contained no audio frames");
    PcmAudio audio;
    audio.sample_rate = ctx.sample_rate;
    audio.channels = ctx.channels;
    audio.layout = ctx.layout;
    audio.samples = std::move(ctx.samples);
    return audio;
}

}  // namespace tq::ac3

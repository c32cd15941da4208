#include "dts/flac/flac_reader.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <utility>

#include "dts/flac/flac_api.h"
#include "dts/memory_budget.h"

namespace tq::dts {

namespace {

// FLAC's fixed channel assignment for 2..6 channels, as speaker ids; the
// 4-channel back pair and the 5/6-channel surrounds are our Ls/Rs.
constexpr std::array<std::array<std::uint8_t, 6>, 7> kFlacSpeakerOrder = {{
    {},
    {},
    {kSpeakerL, kSpeakerR},
    {kSpeakerL, kSpeakerR, kSpeakerC},
    {kSpeakerL, kSpeakerR, kSpeakerLs, kSpeakerRs},
    {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLs, kSpeakerRs},
    {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLfe, kSpeakerLs, kSpeakerRs},
}};

constexpr std::uint64_t kBytesPerSample = sizeof(double);

// Passed to libFLAC as the client data of every callback.
struct FlacDecodeState {
    const FlacApi* api = nullptr;
    std::uint32_t channels = 0;  // 0 until the first frame is accepted
    std::uint32_t bits_per_sample = 0;
    std::uint32_t sample_rate = 0;
    bool error = false;
    std::vector<std::vector<double>> samples;  // FLAC channel order

    std::uint64_t streaminfo_total_samples = 0;  // per channel; 0 when the stream does not say
    std::uint64_t file_bytes = 0;                // size of the input file (0 when unknown)
    std::uint64_t memory_budget_bytes = 0;
    std::string refusal;  // our own reason to stop, reported instead of "libFLAC decode failed"
};

std::string memory_refusal(std::uint64_t budget) {
    return "decoded FLAC audio does not fit in memory (" + std::to_string(budget) + " bytes available)";
}

bool stream_parameters_supported(std::uint32_t channels, std::uint32_t bits, std::uint32_t rate) {
    return channels >= 2 && channels <= 6 && bits >= 4 && bits <= 32 && (rate == 44100 || rate == 48000);
}

FLAC__StreamDecoderWriteStatus stop_decoding(FlacDecodeState& state) {
    state.error = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

// Makes room for `frames` samples per channel, refusing (false, with the
// refusal set) when that many would not fit in the budget. Growth is by half
// the current capacity, capped at what the budget allows, so that the budget
// and not the vector's doubling decides where a long stream stops.
bool reserve_frames(FlacDecodeState& state, std::uint64_t frames) {
    const std::uint64_t max_frames = state.memory_budget_bytes / (kBytesPerSample * state.channels);
    if (frames > max_frames) {
        state.refusal = memory_refusal(state.memory_budget_bytes);
        return false;
    }
    const std::uint64_t capacity = state.samples[0].capacity();
    if (frames <= capacity) return true;
    const std::uint64_t grown = std::min(std::max(frames, capacity + capacity / 2), max_frames);
    for (auto& channel : state.samples) channel.reserve(static_cast<std::size_t>(grown));
    return true;
}

// Most sample frames a FLAC file of `bytes` bytes plausibly holds: one bit per
// sample. A real stream may compress further (long silences), in which case
// the buffers simply grow as its frames arrive.
std::uint64_t frames_a_file_can_hold(std::uint64_t bytes, std::uint32_t channels) {
    return bytes / channels * 8;
}

// Checks the STREAMINFO total against the memory budget (a stream that states
// more than fits is refused before any audio is decoded) but reserves no more
// than the file's size can hold: the total is only the header's claim.
bool reserve_stated_total(FlacDecodeState& state) {
    const std::uint64_t max_frames = state.memory_budget_bytes / (kBytesPerSample * state.channels);
    if (state.streaminfo_total_samples > max_frames) {
        state.refusal = memory_refusal(state.memory_budget_bytes);
        return false;
    }
    const std::uint64_t plausible = frames_a_file_can_hold(state.file_bytes, state.channels);
    return reserve_frames(state, std::min(state.streaminfo_total_samples, plausible));
}

FLAC__StreamDecoderWriteStatus append_frame(const FLAC__StreamDecoder* decoder, const FLAC__int32* const buffer[],
                                            FlacDecodeState& state) {
    const FlacApi& api = *state.api;
    const std::uint32_t channels = api.get_channels(decoder);
    const std::uint32_t bits = api.get_bits_per_sample(decoder);
    const std::uint32_t rate = api.get_sample_rate(decoder);
    if (state.channels == 0) {
        if (!stream_parameters_supported(channels, bits, rate)) return stop_decoding(state);
        state.channels = channels;
        state.bits_per_sample = bits;
        state.sample_rate = rate;
        state.samples.assign(channels, {});
        if (state.streaminfo_total_samples != 0 && !reserve_stated_total(state)) return stop_decoding(state);
    } else if (channels != state.channels || bits != state.bits_per_sample || rate != state.sample_rate) {
        // The whole file becomes one signal: a stream that changes shape mid-way is not one.
        return stop_decoding(state);
    }

    const std::uint32_t n = api.get_blocksize(decoder);
    const std::size_t done = state.samples[0].size();
    if (!reserve_frames(state, std::uint64_t{done} + n)) return stop_decoding(state);
    // 1 / 2^(bits-1) is exact, so the product equals the quotient bit for bit.
    const double scale = 1.0 / static_cast<double>(std::uint64_t{1} << (bits - 1));
    for (std::uint32_t c = 0; c < channels; ++c) {
        auto& channel = state.samples[c];
        channel.resize(done + n);
        const FLAC__int32* in = buffer[c];
        double* out = channel.data() + done;
        for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<double>(in[i]) * scale;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC is C: nothing may unwind through it, so every failure in here ends
// as the error flag and ABORT.
FLAC__StreamDecoderWriteStatus on_flac_write(const FLAC__StreamDecoder* decoder, const FLAC__Frame* /*frame*/,
                                             const FLAC__int32* const buffer[], void* client_data) noexcept {
    auto& state = *static_cast<FlacDecodeState*>(client_data);
    try {
        return append_frame(decoder, buffer, state);
    } catch (const std::bad_alloc&) {
        state.refusal = memory_refusal(state.memory_budget_bytes);
    } catch (const std::length_error&) {
        state.refusal = memory_refusal(state.memory_budget_bytes);
    } catch (...) {
    }
    return stop_decoding(state);
}

// Only STREAMINFO reaches here (libFLAC's default); its total sample count, when
// given, lets the buffers be checked and reserved once.
void on_flac_metadata(const FLAC__StreamDecoder* /*decoder*/, const FLAC__StreamMetadata* metadata,
                      void* client_data) noexcept {
    auto& state = *static_cast<FlacDecodeState*>(client_data);
    if (metadata != nullptr && metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
        state.streaminfo_total_samples = metadata->data.stream_info.total_samples;
    }
}

// Lost sync, a bad header, a CRC mismatch...: whatever libFLAC reports fails the run.
void on_flac_error(const FLAC__StreamDecoder* /*decoder*/, FLAC__StreamDecoderErrorStatus /*status*/,
                   void* client_data) noexcept {
    static_cast<FlacDecodeState*>(client_data)->error = true;
}

// One stream decoder, finished exactly once (explicitly for the MD5 verdict,
// or here on an early way out) and deleted.
class DecoderHandle {
public:
    explicit DecoderHandle(const FlacApi& api) : api_(api), decoder_(api.decoder_new()) {
        if (decoder_ == nullptr) throw std::runtime_error("libFLAC decoder allocation failed");
    }
    ~DecoderHandle() {
        finish();
        api_.decoder_delete(decoder_);
    }
    DecoderHandle(const DecoderHandle&) = delete;
    DecoderHandle& operator=(const DecoderHandle&) = delete;
    FLAC__StreamDecoder* get() const { return decoder_; }

    // False when MD5 checking was on and the decoded audio does not match the
    // signature in STREAMINFO (a stream without one always passes).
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

const ChannelLayout& layout_for_channel_count(std::uint32_t channels) {
    switch (channels) {
        case 2: return layout_2_0();
        case 3: return layout_3_0();
        case 4: return layout_4_0();
        case 5: return layout_5_0();
        default: return layout_5_1();
    }
}

// Moves the FLAC-ordered channels into the layout's Core order.
DecodedAudio to_core_order(FlacDecodeState& state) {
    DecodedAudio audio;
    audio.sample_rate = state.sample_rate;
    audio.bits_per_sample = state.bits_per_sample;
    audio.layout = layout_for_channel_count(state.channels);
    const auto& flac_order = kFlacSpeakerOrder[state.channels];
    audio.channels.resize(state.channels);
    for (std::uint32_t core = 0; core < state.channels; ++core) {
        const auto speaker = audio.layout.speakers[core];
        const auto source = std::find(flac_order.begin(), flac_order.begin() + state.channels, speaker);
        audio.channels[core] = std::move(state.samples[static_cast<std::size_t>(source - flac_order.begin())]);
    }
    return audio;
}

}  // namespace

DecodedAudio read_flac(const std::string& path) { return read_flac(path, decoded_audio_memory_budget()); }

DecodedAudio read_flac(const std::string& path, std::uint64_t memory_budget_bytes) {
    const FlacApi api = load_libflac();  // closed when this function returns, however it returns
    FlacDecodeState state;
    state.api = &api;
    state.memory_budget_bytes = memory_budget_bytes;
    std::error_code size_error;
    const auto file_bytes = std::filesystem::file_size(path, size_error);
    state.file_bytes = size_error ? 0 : static_cast<std::uint64_t>(file_bytes);
    {
        DecoderHandle decoder(api);
        api.set_md5_checking(decoder.get(), true);
        if (api.init_file(decoder.get(), path.c_str(), on_flac_write, on_flac_metadata, on_flac_error, &state) !=
            FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            throw std::runtime_error("libFLAC could not open input");
        }
        const bool finished = api.process_until_end_of_stream(decoder.get()) != 0;
        if (!state.refusal.empty()) throw std::runtime_error(state.refusal);
        if (!finished || state.error) throw std::runtime_error("libFLAC decode failed");
        if (state.channels == 0) throw std::runtime_error("FLAC contained no audio frames");
        if (state.streaminfo_total_samples != 0 && state.samples[0].size() < state.streaminfo_total_samples) {
            throw std::runtime_error(kFlacEndsEarlyMessage);
        }
        if (!decoder.finish()) throw std::runtime_error(kFlacMd5MismatchMessage);
    }
    return to_core_order(state);
}

}  // namespace tq::dts

/*
 * Turns one packet of interleaved little-endian PCM into a bit stream of channel elements, each in
 * a compressed form or a raw escape form, followed by an end element and byte padding.
 * `initialize` sets the depth, the channel count and the buffers, and resets every coefficient
 * set. `frame_size_` must already hold 1..kMaxFrameSize when it runs, and it must succeed before
 * `encode`. `encode` writes each element's id and tag, then hands its channels to the mono or
 * stereo coder. Those coders load samples and split off low bytes for 24- and 32-bit input. They
 * search mix and predictor settings on a fraction of the frames and compare an estimate with the
 * escape size. Then they write headers, predict residuals and Golomb-code them, rewinding to the
 * escape form when the coded result is not smaller. The per-channel coefficient sets in
 * coefs_u_/coefs_v_ persist from packet to packet.
 */
#include "alac/core/alac_encoder.h"

#include <cstdio>
#include <new>

#include "alac/core/adaptive_golomb.h"
#include "alac/core/dynamic_predictor.h"
#include "alac/profile.h"

namespace tq {

namespace {

// Element ids of the packet syntax.
constexpr std::uint32_t kElementSce = 0;  // single channel element
constexpr std::uint32_t kElementCpe = 1;  // channel pair element
constexpr std::uint32_t kElementEnd = 7;
constexpr std::uint32_t kElementIdBits = 3;
constexpr std::uint32_t kInstanceTagBits = 4;

// Element ids per channel position, element k's id at bit 3 x (its first
// channel), by channel count - 1: 3 channels SCE CPE; 4 SCE CPE SCE; 5 SCE
// CPE CPE; 6 SCE CPE CPE SCE; 7 SCE CPE CPE SCE SCE; 8 SCE CPE CPE CPE SCE.
constexpr std::uint32_t kChannelElementMap[8] = {0x0, 0x1, 0x8, 0x8, 0x208, 0x208, 0x208, 0x8208};

// Search constants.
constexpr std::uint32_t kMixBits = 2;
constexpr std::int32_t kMaxMixRes = 4;
constexpr std::uint32_t kDefaultOrder = 8;
constexpr std::uint32_t kSearchOrders[2] = {4, 8};
constexpr std::uint32_t kDenominatorShift = 9;
constexpr std::uint32_t kPredictionMode = 0;
constexpr std::uint32_t kGolombFactor = 4;  // written as the 3-bit "pb factor" field
constexpr std::uint32_t kSearchDilate = 8;    // searches estimate on frames / 8
constexpr std::uint32_t kConvergeDilate = 32; // predictor convergence on frames / 32
constexpr std::uint32_t kConvergePasses = 8;

// Initial coefficients of every set (before the first packet).
constexpr std::int16_t kInitialCoefs[3] = {1216, -928, -64};

// Little-endian 16 bits; the cast through int16_t sign-extends, so bytes FF FF give -1.
inline std::int32_t load_i16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
// Little-endian 24 bits sign-extended from bit 23: bytes FF FF FF give v = 0xFFFFFF, shifted left
// to 0xFFFFFF00 (-256 as int32), then shifted right 8 to -1.
inline std::int32_t load_i24(const std::uint8_t* p) {
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16);
    return static_cast<std::int32_t>(v << 8) >> 8;
}
// Little-endian 32 bits read as unsigned, then reinterpreted as signed.
inline std::int32_t load_i32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

// One sample of the packed input as the escape element writes it (20 bits:
// the 20-bit value, not its container).
inline std::int32_t load_sample(const std::uint8_t* p, std::int32_t bit_depth) {
    // A 20-bit sample sits in the top 20 bits of a 3-byte container, so dropping the 4 low bits
    // gives the value itself.
    switch (bit_depth) {
        case 16: return load_i16(p);
        case 20: return load_i24(p) >> 4;
        case 24: return load_i24(p);
        default: return load_i32(p);
    }
}

// bytes_per_sample rounds up, so 20-bit samples take 3 bytes. bytes_shifted_for gives how many low
// bytes are split off and sent verbatim: 2 for 32-bit and 1 for 24-bit, which leaves 16 predicted
// bits in both cases.
inline bool valid_bit_depth(std::int32_t bits) { return bits == 16 || bits == 20 || bits == 24 || bits == 32; }
inline std::uint32_t bytes_per_sample(std::int32_t bits) { return (static_cast<std::uint32_t>(bits) + 7) / 8; }
inline std::uint32_t bytes_shifted_for(std::int32_t bits) { return bits == 32 ? 2 : (bits == 24 ? 1 : 0); }

// Golomb estimate of `count` residuals, timed as a coder call.
std::uint32_t estimate_bits(const std::int32_t* residuals, std::uint32_t count, std::uint32_t channel_bits) {
    // Puts the count under the adaptive_golomb profile stage.
    ProfileScope timing(ProfileStage::adaptive_golomb);
    std::uint32_t bits = 0;
    // The status is not needed here: callers pass channel_bits of 16..21, inside golomb_count's
    // 1..32 range.
    golomb_count(standard_golomb_params(), residuals, count, channel_bits, &bits);
    return bits;
}

// Returns the coder's status. The bit count is dropped because callers measure the size from the
// writer's position.
std::int32_t code_residuals(AlacBitBuffer& writer, const std::int32_t* residuals, std::uint32_t count,
                            std::uint32_t channel_bits) {
    ProfileScope timing(ProfileStage::adaptive_golomb);
    std::uint32_t bits = 0;
    return golomb_encode(standard_golomb_params(), residuals, writer, count, channel_bits, &bits);
}

// The two estimates of one mix resolution's trial, counted a step at a time
// beside the next trial's prediction.
struct SearchEstimates {
    // u and v count the mid and difference residuals of the same trial.
    GolombCounter u;
    GolombCounter v;
};

// Runs as the predictor's side work. It ignores `ready` because the counters read a finished
// trial's residuals, which are already complete. Each call advances both counters by one code.
void step_estimates(void* context, std::uint32_t /*ready*/) {
    SearchEstimates& estimates = *static_cast<SearchEstimates*>(context);
    estimates.u.step();
    estimates.v.step();
}

// Forwards `ready` so the writer codes only residuals the predictor has already produced.
void step_writer(void* context, std::uint32_t ready) { static_cast<GolombWriter*>(context)->step(ready); }

// Finishes a trial's estimates; its resolution becomes the best when it is
// the first or costs fewer bits than the best so far.
void choose_mix(SearchEstimates& estimates, std::int32_t res, std::uint32_t& min_bits, std::int32_t& best_res) {
    // One coder call per channel, as the profile counts them.
    std::uint32_t bits = 0;
    // Each channel gets its own ProfileScope, so the profile sees two coder calls per trial.
    for (GolombCounter* counter : {&estimates.u, &estimates.v}) {
        ProfileScope timing(ProfileStage::adaptive_golomb);
        bits += counter->finish();
    }
    // res 0 seeds the minimum. Strict `<` keeps the lower resolution on a tie: if res 0 costs 1000
    // and res 1 costs 1000, res 0 stays best.
    if (res == 0 || bits < min_bits) {
        min_bits = bits;
        best_res = res;
    }
}

// Header of an element after its id and tag: 12 unused bits, then partial
// flag, bytes shifted and the escape flag; a partial packet's frame count.
void write_element_header(AlacBitBuffer& writer, bool partial, std::uint32_t bytes_shifted, bool escape,
                          std::uint32_t frames) {
    // Twelve zero bits.
    bit_write(writer, 0, 12);
    // Partial flag at bit 3, bytes shifted in bits 1-2, escape at bit 0. For example, a partial
    // compressed 24-bit element gives 8 | 2 | 0 = 10.
    bit_write(writer, (partial ? 1u << 3 : 0u) | (bytes_shifted << 1) | (escape ? 1u : 0u), 4);
    // The frame count follows only for a partial packet; a full packet implies frame_size_.
    if (partial) bit_write(writer, frames, 32);
}

void write_predictor_info(AlacBitBuffer& writer, std::uint32_t order, const std::int16_t* coefs) {
    // Mode in the high nibble and denominator shift in the low nibble: (0 << 4) | 9 = 9.
    bit_write(writer, (kPredictionMode << 4) | kDenominatorShift, 8);
    // Factor above a 5-bit order field: (4 << 5) | 8 = 136 for order 8.
    bit_write(writer, (kGolombFactor << 5) | order, 8);
    // Each coefficient is written as its 16-bit two's-complement pattern.
    for (std::uint32_t k = 0; k < order; ++k) bit_write(writer, static_cast<std::uint16_t>(coefs[k]), 16);
}

}  // namespace

ALACEncoder::ALACEncoder() = default;
ALACEncoder::~ALACEncoder() = default;

std::int32_t ALACEncoder::initialize(const FormatDescription& output) {
    const double rate = output.sample_rate;
    // Rates outside the uint32 range become 0. A NaN rate fails `rate >= 0.0` and also becomes 0.
    output_sample_rate_ = (rate >= 0.0 && rate < 4294967296.0) ? static_cast<std::uint32_t>(rate) : 0;
    channels_ = output.channels_per_frame;
    // format_flags 1..4 select the depths 16, 20, 24 and 32. Any other value leaves channels_ set
    // but bit_depth_ unchanged.
    switch (output.format_flags) {
        case 1: bit_depth_ = 16; break;
        case 2: bit_depth_ = 20; break;
        case 3: bit_depth_ = 24; break;
        case 4: bit_depth_ = 32; break;
        default: return kStatusParamError;  // no ALAC depth: nothing is set up
    }
    // frame_size_ is not assigned here, so it must already be valid.
    if (channels_ < 1 || channels_ > kMaxChannels || frame_size_ < 1 || frame_size_ > kMaxFrameSize) {
        return kStatusParamError;
    }
    // Clears the mix resolution recorded for each channel position.
    last_mix_res_.fill(0);
    // Worst-case packet size: five bytes per sample per channel plus one. For example, frame_size_
    // 4096 with 2 channels gives 40961 bytes.
    max_output_bytes_ = frame_size_ * channels_ * 5 + 1;
    // An allocation failure becomes a status, not an exception.
    try {
        mix_u_.assign(frame_size_, 0);
        mix_v_.assign(frame_size_, 0);
        predictor_u_.assign(frame_size_, 0);
        predictor_v_.assign(frame_size_, 0);
        // Trial buffers only need the searched eighth of the frame: frame_size_ / 8 entries.
        trial_u_.assign(frame_size_ / kSearchDilate, 0);
        trial_v_.assign(frame_size_ / kSearchDilate, 0);
        // Two entries per frame hold the low bits of both channels interleaved (left at 2i, right
        // at 2i+1). Mono uses only the first `frames` entries.
        shift_uv_.assign(2 * static_cast<std::size_t>(frame_size_), 0);
    } catch (const std::bad_alloc&) {
        return kStatusAllocationError;
    }
    // Every channel position's 16 sets start as {1216, -928, -64} followed by zeros, since
    // `initial{}` zero-fills them. A set's index is order - 1, and this file uses only orders 4
    // and 8.
    for (std::uint32_t channel = 0; channel < kMaxChannels; ++channel) {
        for (std::uint32_t set = 0; set < 16; ++set) {
            CoefSet initial{};
            for (std::uint32_t k = 0; k < 3; ++k) initial[k] = kInitialCoefs[k];
            coefs_u_[channel][set] = initial;
            coefs_v_[channel][set] = initial;
        }
    }
    return kStatusOk;
}

// Integer linear PCM maps up to the next ALAC depth, so 18 bits becomes 20 and 25 bits becomes 32.
// Float or non-PCM input falls back to 16. The result is also stored in bit_depth_.
std::uint32_t ALACEncoder::choose_bit_depth(const FormatDescription& source) {
    constexpr std::uint32_t kFloatFlag = 1;
    std::int16_t depth = 16;
    if (source.format_id == kFormatLinearPcm && (source.format_flags & kFloatFlag) == 0) {
        if (source.bits_per_channel <= 16) depth = 16;
        else if (source.bits_per_channel <= 20) depth = 20;
        else if (source.bits_per_channel <= 24) depth = 24;
        else depth = 32;
    }
    bit_depth_ = depth;
    return static_cast<std::uint32_t>(depth);
}

std::int32_t ALACEncoder::encode(const FormatDescription& input, const FormatDescription& output,
                                 const std::uint8_t* pcm, std::uint8_t* packet, std::uint32_t& bytes) {
    (void)output;
    // Requires a successful initialize: a valid depth and allocated buffers.
    if (!valid_bit_depth(bit_depth_) || mix_u_.empty()) return kStatusParamError;
    const std::uint32_t sample_bytes = bytes_per_sample(bit_depth_);
    // bytes_per_packet must equal one interleaved frame of all channels.
    if (input.bytes_per_packet != channels_ * sample_bytes) return kStatusParamError;
    // `bytes` is in/out. On entry it gives the input size in bytes, and any remainder below a
    // whole frame is ignored. For example, 16384 bytes of 16-bit stereo gives 4096 frames. On
    // success it is overwritten with the packet size.
    const std::uint32_t frames = bytes / input.bytes_per_packet;
    if (frames < 1 || frames > frame_size_) return kStatusParamError;

    AlacBitBuffer writer(packet, max_output_bytes_);
    std::int32_t status = kStatusOk;
    // Stereo is one channel pair with tag 0. fast_mode_ skips the mix and order searches.
    if (channels_ == 2) {
        bit_write(writer, kElementCpe, kElementIdBits);
        bit_write(writer, 0, kInstanceTagBits);
        status = fast_mode_ ? encode_stereo_fast(writer, pcm, 2, 0, frames) : encode_stereo(writer, pcm, 2, 0, frames);
    } else if (channels_ == 1) {
        bit_write(writer, kElementSce, kElementIdBits);
        bit_write(writer, 0, kInstanceTagBits);
        status = encode_mono(writer, pcm, 1, 0, frames);
    } else {
        // Each position's element id is the 3-bit field at 3 × position. Position advances by 1
        // after a single channel and by 2 after a pair, so only fields at element starts are read.
        const std::uint32_t map = kChannelElementMap[channels_ - 1];
        std::uint32_t tags[2] = {0, 0};
        std::uint32_t position = 0;
        // Stops at the first element that fails, before writing any more.
        while (position < channels_ && status == kStatusOk) {
            const std::uint32_t id = (map >> (3 * position)) & 7;
            bit_write(writer, id, kElementIdBits);
            // Tags count separately per element kind. The map yields only ids 0 and 1, which index
            // tags[2].
            bit_write(writer, tags[id]++, kInstanceTagBits);
            // Points at the element's first channel within the interleaved frame. The stride stays
            // channels_, so the coders step over whole frames.
            const std::uint8_t* element_pcm = pcm + position * sample_bytes;
            if (id == kElementSce) {
                status = encode_mono(writer, element_pcm, channels_, position, frames);
                position += 1;
            } else {
                status = encode_stereo(writer, element_pcm, channels_, position, frames);
                position += 2;
            }
        }
    }
    if (status != kStatusOk) return status;

    // The end element, then zero padding to a byte boundary, so the position below is a whole
    // number of bytes.
    bit_write(writer, kElementEnd, kElementIdBits);
    bit_byte_align(writer);
    // Every element keeps its escape form when its compressed form would not
    // be smaller, and the escape forms fit max_output_bytes by construction.
    if (writer.overflowed()) return kStatusParamError;

    bytes = static_cast<std::uint32_t>(writer.position() / 8);
    // Running totals across packets.
    total_bytes_ += bytes;
    if (bytes > max_frame_bytes_) max_frame_bytes_ = bytes;
    return kStatusOk;
}

// res 0 passes left and right through unchanged. Otherwise u = (res·l + (4 - res)·r) >> 2 and v =
// l - r. For example, with res 2, l 10 and r 4: u = (20 + 8) >> 2 = 7 and v = 6. With res 4, u is
// l itself.
void ALACEncoder::mix_stereo(const std::uint8_t* input, std::uint32_t stride, std::uint32_t frames,
                             std::int32_t mix_res) {
    const std::uint32_t sample_bytes = bytes_per_sample(bit_depth_);
    const std::size_t frame_bytes = static_cast<std::size_t>(stride) * sample_bytes;
    std::int32_t* u = mix_u_.data();
    std::int32_t* v = mix_v_.data();
    const std::int32_t weight_l = mix_res;
    const std::int32_t weight_r = (1 << kMixBits) - mix_res;

    // The generic lambda gives each depth its own loop with the load inlined. The loader also
    // receives the frame index and side so that it can store split-off low bits.
    auto mix = [&](auto load) {
        const std::uint8_t* p = input;
        if (mix_res == 0) {
            for (std::uint32_t i = 0; i < frames; ++i, p += frame_bytes) {
                u[i] = load(p, i, 0);
                v[i] = load(p + sample_bytes, i, 1);
            }
        } else {
            for (std::uint32_t i = 0; i < frames; ++i, p += frame_bytes) {
                const std::int32_t l = load(p, i, 0);
                const std::int32_t r = load(p + sample_bytes, i, 1);
                u[i] = (weight_l * l + weight_r * r) >> kMixBits;
                v[i] = l - r;
            }
        }
    };

    std::uint16_t* shift = shift_uv_.data();
    switch (bit_depth_) {
        case 16: {
            // Only the 16-bit path is timed, under stereo_mix16.
            ProfileScope timing(ProfileStage::stereo_mix16);
            mix([](const std::uint8_t* p, std::uint32_t, int) { return load_i16(p); });
            break;
        }
        case 20:
            mix([](const std::uint8_t* p, std::uint32_t, int) { return load_i24(p) >> 4; });
            break;
        case 24:
            // Keeps the low byte in shift_uv_ and returns the upper 16 bits for prediction. Search
            // trials write only the first frames, and the final full-frame mix rewrites every
            // entry.
            mix([shift](const std::uint8_t* p, std::uint32_t i, int side) {
                const std::int32_t value = load_i24(p);
                shift[2 * i + side] = static_cast<std::uint16_t>(value & 0xFF);
                return value >> 8;
            });
            break;
        default:
            // For 32-bit input the low 16 bits are split off, so 16 bits remain for prediction.
            mix([shift](const std::uint8_t* p, std::uint32_t i, int side) {
                const std::int32_t value = load_i32(p);
                shift[2 * i + side] = static_cast<std::uint16_t>(value & 0xFFFF);
                return value >> 16;
            });
            break;
    }
}

void ALACEncoder::write_shift_bits_stereo(AlacBitBuffer& writer, std::uint32_t frames,
                                          std::uint32_t bytes_shifted) const {
    const std::uint32_t shift = 8 * bytes_shifted;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Both channels' low bits form one field of 2 × shift bits, left above right. For 24-bit
        // input: (l_low << 8) | r_low in 16 bits.
        bit_write(writer, (static_cast<std::uint32_t>(shift_uv_[2 * i]) << shift) | shift_uv_[2 * i + 1], 2 * shift);
    }
}

std::int32_t ALACEncoder::encode_stereo(AlacBitBuffer& writer, const std::uint8_t* input, std::uint32_t stride,
                                        std::uint32_t channel_index, std::uint32_t frames) {
    if (!valid_bit_depth(bit_depth_)) return kStatusParamError;
    const std::uint32_t bit_depth = static_cast<std::uint32_t>(bit_depth_);
    const std::uint32_t bytes_shifted = bytes_shifted_for(bit_depth_);
    const bool partial = frames != frame_size_;
    // One more than the shifted sample width: 17 for 16-, 24- and 32-bit input, 21 for 20-bit.
    const std::uint32_t channel_bits = bit_depth - 8 * bytes_shifted + 1;
    ChannelCoefs& coefs_u = coefs_u_[channel_index];
    ChannelCoefs& coefs_v = coefs_v_[channel_index];

    // Mix resolution: the one whose order-8 residuals of the first eighth
    // cost the fewest bits (the lower resolution on a tie).
    const std::uint32_t search_frames = frames / kSearchDilate;
    std::uint32_t min_bits = 0;
    std::int32_t best_res = 0;
    // Each resolution's estimate is counted while the next one's residuals
    // are predicted (beside the predictor's dependency chain), so the trials
    // take turns between two residual buffers; the last trial's residuals end
    // in predictor_u_/predictor_v_, where the order search reads them.
    SearchEstimates pending;
    // Side work is passed only for res > 0, since only then is a previous trial's estimate
    // pending.
    const PredictorSideWork side{step_estimates, &pending};
    for (std::int32_t res = 0; res <= kMaxMixRes; ++res) {
        mix_stereo(input, stride, search_frames, res);
        // The buffers alternate so the last trial lands in the predictor buffers. res 4 uses
        // predictor_u_/v_, res 3 uses trial_u_/v_, res 2 uses the predictor buffers again, and so
        // on. Each trial therefore writes to the buffer that the pending counters are not reading.
        const bool spare = (kMaxMixRes - res) % 2 != 0;
        std::int32_t* residuals_u = spare ? trial_u_.data() : predictor_u_.data();
        std::int32_t* residuals_v = spare ? trial_v_.data() : predictor_v_.data();
        // Each trial predicts with the default order-8 sets.
        predict_pair_profiled({mix_u_.data(), residuals_u, coefs_u[kDefaultOrder - 1].data(), kDefaultOrder},
                              {mix_v_.data(), residuals_v, coefs_v[kDefaultOrder - 1].data(), kDefaultOrder},
                              search_frames, channel_bits, kDenominatorShift, res == 0 ? nullptr : &side);
        // The previous trial's counters were stepped during this prediction; finishing them here
        // settles res - 1.
        if (res > 0) choose_mix(pending, res - 1, min_bits, best_res);
        // New counters over this trial's residuals. They are finished after the next trial, or at
        // the end of the loop for the last one.
        pending = SearchEstimates{GolombCounter(residuals_u, search_frames, channel_bits),
                                  GolombCounter(residuals_v, search_frames, channel_bits)};
    }
    choose_mix(pending, kMaxMixRes, min_bits, best_res);
    last_mix_res_[channel_index] = static_cast<std::int16_t>(best_res);
    // Remixes every frame at the chosen resolution, which also refills shift_uv_ for all frames.
    mix_stereo(input, stride, frames, best_res);

    // Predictor order per channel: converge each order's coefficients on the
    // first thirty-second, then price its residuals of the first eighth.
    const std::uint32_t converge_frames = frames / kConvergeDilate;
    std::uint32_t best_cost_u = 0, best_cost_v = 0;
    std::uint32_t order_u = kSearchOrders[0], order_v = kSearchOrders[0];
    for (std::uint32_t order : kSearchOrders) {
        // Repeated passes over the first thirty-second let that order's coefficient sets converge
        // before they are priced.
        for (std::uint32_t pass = 0; pass < kConvergePasses; ++pass) {
            predict_pair_profiled(channel_u(coefs_u, order), channel_v(coefs_v, order), converge_frames, channel_bits,
                                  kDenominatorShift);
        }
        // The first eighth's estimate is scaled by 8 to the whole frame, plus 16 bits per
        // coefficient sent. For example, 500 bits at order 8 gives 4000 + 128 = 4128.
        const std::uint32_t cost_u = 8 * estimate_bits(predictor_u_.data(), search_frames, channel_bits) + 16 * order;
        const std::uint32_t cost_v = 8 * estimate_bits(predictor_v_.data(), search_frames, channel_bits) + 16 * order;
        // The first order seeds the best cost. Strict `<` keeps order 4 on a tie.
        if (order == kSearchOrders[0] || cost_u < best_cost_u) {
            best_cost_u = cost_u;
            order_u = order;
        }
        if (order == kSearchOrders[0] || cost_v < best_cost_v) {
            best_cost_v = cost_v;
            order_v = order;
        }
    }

    const std::uint32_t partial_bits = partial ? 32 : 0;
    const std::uint32_t shift_bits = bytes_shifted ? frames * 16 * bytes_shifted : 0;
    // Adds 64 header bits, the partial frame count, and the verbatim low bits of both channels.
    const std::uint32_t estimate = best_cost_u + best_cost_v + 64 + partial_bits + shift_bits;
    // The raw size: both channels at full depth, the partial count, and a 16-bit header. For
    // example, 4096 frames of 16-bit audio give 131072 + 16 bits.
    const std::uint32_t escape_bits = frames * bit_depth * 2 + partial_bits + 16;
    // When the estimate is not below the raw size, the element is written in escape form.
    if (estimate >= escape_bits) return encode_stereo_escape(writer, input, stride, frames);

    // Kept so the element can be rewound if the coded result turns out too big.
    const std::uint64_t start = writer.position();
    write_element_header(writer, partial, bytes_shifted, false, frames);
    // Mix bits and the chosen resolution, 8 bits each.
    bit_write(writer, kMixBits, 8);
    bit_write(writer, static_cast<std::uint32_t>(best_res), 8);
    write_predictor_info(writer, order_u, coefs_u[order_u - 1].data());
    write_predictor_info(writer, order_v, coefs_v[order_v - 1].data());
    // The low bits precede the residual codes.
    if (bytes_shifted) write_shift_bits_stereo(writer, frames, bytes_shifted);

    // The first channel's codes are written while both channels' residuals
    // are predicted.
    {
        // coder_u writes into the buffer while the u residuals are being produced. The block scope
        // ends its work before v is coded, since nothing else may write until its finish.
        GolombWriter coder_u(writer, predictor_u_.data(), frames, channel_bits);
        const PredictorSideWork side{step_writer, &coder_u};
        predict_pair_profiled(channel_u(coefs_u, order_u), channel_v(coefs_v, order_v), frames, channel_bits,
                              kDenominatorShift, &side);
        ProfileScope timing(ProfileStage::adaptive_golomb);
        coder_u.finish();
    }
    const std::int32_t status = code_residuals(writer, predictor_v_.data(), frames, channel_bits);
    if (status != kStatusOk) return status;

    const std::uint64_t written = writer.position() - start;
    // Rewinding to `start` lets the escape form overwrite the compressed element.
    if (written >= escape_bits) {
        writer.set_position(start);
        std::printf("compressed frame too big: %u vs. %u \n", static_cast<unsigned>(written),
                    static_cast<unsigned>(escape_bits));
        return encode_stereo_escape(writer, input, stride, frames);
    }
    return kStatusOk;
}

std::int32_t ALACEncoder::encode_stereo_fast(AlacBitBuffer& writer, const std::uint8_t* input, std::uint32_t stride,
                                             std::uint32_t channel_index, std::uint32_t frames) {
    if (!valid_bit_depth(bit_depth_)) return kStatusParamError;
    const std::uint32_t bit_depth = static_cast<std::uint32_t>(bit_depth_);
    const std::uint32_t bytes_shifted = bytes_shifted_for(bit_depth_);
    const bool partial = frames != frame_size_;
    const std::uint32_t channel_bits = bit_depth - 8 * bytes_shifted + 1;
    std::int16_t* coefs_u = coefs_u_[channel_index][kDefaultOrder - 1].data();
    std::int16_t* coefs_v = coefs_v_[channel_index][kDefaultOrder - 1].data();

    // The fast path uses resolution 0 and order 8 with no search.
    mix_stereo(input, stride, frames, 0);

    const std::uint64_t start = writer.position();
    write_element_header(writer, partial, bytes_shifted, false, frames);
    bit_write(writer, kMixBits, 8);
    bit_write(writer, 0, 8);
    write_predictor_info(writer, kDefaultOrder, coefs_u);
    write_predictor_info(writer, kDefaultOrder, coefs_v);
    if (bytes_shifted) write_shift_bits_stereo(writer, frames, bytes_shifted);

    std::uint32_t bits_u = 0, bits_v = 0;
    // Predicts all frames first, then codes each channel in full.
    predict_pair_profiled({mix_u_.data(), predictor_u_.data(), coefs_u, kDefaultOrder},
                          {mix_v_.data(), predictor_v_.data(), coefs_v, kDefaultOrder}, frames, channel_bits,
                          kDenominatorShift);
    {
        ProfileScope timing(ProfileStage::adaptive_golomb);
        const std::int32_t status = golomb_encode(standard_golomb_params(), predictor_u_.data(), writer, frames,
                                                  channel_bits, &bits_u);
        if (status != kStatusOk) return status;
    }
    {
        ProfileScope timing(ProfileStage::adaptive_golomb);
        const std::int32_t status = golomb_encode(standard_golomb_params(), predictor_v_.data(), writer, frames,
                                                  channel_bits, &bits_v);
        if (status != kStatusOk) return status;
    }

    // The pair's element beside its two residual streams: the coefficient
    // sets of both channels, the element and sub-frame headers, the frame
    // count of a partial packet, and the shifted-out low bytes.
    constexpr std::uint32_t kPairCoefficientBits = 2 * 128;
    constexpr std::uint32_t kPairHeaderBits = 64;
    const std::uint32_t partial_bits = partial ? 32 : 0;
    const std::uint32_t shift_bits = bytes_shifted ? frames * 16 * bytes_shifted : 0;
    // Unlike the search path, this estimate uses the actual coded bit counts.
    const std::uint32_t estimate = bits_u + bits_v + kPairCoefficientBits + kPairHeaderBits + partial_bits + shift_bits;
    const std::uint32_t escape_bits = frames * bit_depth * 2 + partial_bits + 16;
    const std::uint64_t written = writer.position() - start;
    // The message appears only when the estimate allowed compression but the written size exceeded
    // the raw size.
    if (estimate < escape_bits && written >= escape_bits) {
        std::printf("compressed frame too big: %u vs. %u\n", static_cast<unsigned>(written),
                    static_cast<unsigned>(escape_bits));
    }
    // Either test rewinds to `start` and writes the raw element.
    if (estimate >= escape_bits || written >= escape_bits) {
        writer.set_position(start);
        return encode_stereo_escape(writer, input, stride, frames);
    }
    return kStatusOk;
}

std::int32_t ALACEncoder::encode_stereo_escape(AlacBitBuffer& writer, const std::uint8_t* input, std::uint32_t stride,
                                               std::uint32_t frames) {
    if (!valid_bit_depth(bit_depth_)) return kStatusParamError;
    const std::uint32_t bit_depth = static_cast<std::uint32_t>(bit_depth_);
    const std::uint32_t sample_bytes = bytes_per_sample(bit_depth_);
    const std::size_t frame_bytes = static_cast<std::size_t>(stride) * sample_bytes;
    // The escape header carries 0 bytes shifted and the escape flag set.
    write_element_header(writer, frames != frame_size_, 0, true, frames);
    const std::uint8_t* p = input;
    // Raw samples at full depth, left then right for each frame.
    for (std::uint32_t i = 0; i < frames; ++i, p += frame_bytes) {
        bit_write(writer, static_cast<std::uint32_t>(load_sample(p, bit_depth_)), bit_depth);
        bit_write(writer, static_cast<std::uint32_t>(load_sample(p + sample_bytes, bit_depth_)), bit_depth);
    }
    return kStatusOk;
}

// Does not check the depth itself; it is reached only from encode_mono after that check.
void ALACEncoder::encode_mono_escape(AlacBitBuffer& writer, const std::uint8_t* input, std::uint32_t stride,
                                     std::uint32_t frames) {
    const std::uint32_t bit_depth = static_cast<std::uint32_t>(bit_depth_);
    const std::size_t step = static_cast<std::size_t>(stride) * bytes_per_sample(bit_depth_);
    write_element_header(writer, frames != frame_size_, 0, true, frames);
    const std::uint8_t* p = input;
    for (std::uint32_t i = 0; i < frames; ++i, p += step) {
        bit_write(writer, static_cast<std::uint32_t>(load_sample(p, bit_depth_)), bit_depth);
    }
}

std::int32_t ALACEncoder::encode_mono(AlacBitBuffer& writer, const std::uint8_t* input, std::uint32_t stride,
                                      std::uint32_t channel_index, std::uint32_t frames) {
    if (!valid_bit_depth(bit_depth_)) return kStatusParamError;
    const std::uint32_t bit_depth = static_cast<std::uint32_t>(bit_depth_);
    const std::uint32_t bytes_shifted = bytes_shifted_for(bit_depth_);
    const bool partial = frames != frame_size_;
    // No extra bit here, since a lone channel has no difference signal.
    const std::uint32_t channel_bits = bit_depth - 8 * bytes_shifted;
    const std::size_t step = static_cast<std::size_t>(stride) * bytes_per_sample(bit_depth_);
    ChannelCoefs& coefs = coefs_u_[channel_index];

    // Mono reuses mix_u_ for samples and the front of shift_uv_ for the low bits.
    std::int32_t* samples = mix_u_.data();
    std::uint16_t* shift = shift_uv_.data();
    const std::uint8_t* p = input;
    switch (bit_depth_) {
        case 16:
            for (std::uint32_t i = 0; i < frames; ++i, p += step) samples[i] = load_i16(p);
            break;
        case 20:
            for (std::uint32_t i = 0; i < frames; ++i, p += step) samples[i] = load_i24(p) >> 4;
            break;
        case 24:
            for (std::uint32_t i = 0; i < frames; ++i, p += step) {
                const std::int32_t value = load_i24(p);
                shift[i] = static_cast<std::uint16_t>(value & 0xFF);
                samples[i] = value >> 8;
            }
            break;
        default:
            for (std::uint32_t i = 0; i < frames; ++i, p += step) {
                const std::int32_t value = load_i32(p);
                shift[i] = static_cast<std::uint16_t>(value & 0xFFFF);
                samples[i] = value >> 16;
            }
            break;
    }

    const std::uint32_t search_frames = frames / kSearchDilate;
    const std::uint32_t converge_frames = frames / kConvergeDilate;
    std::uint32_t best_cost = 0;
    std::uint32_t best_order = kSearchOrders[0];
    for (std::uint32_t order : kSearchOrders) {
        // Seven convergence passes. The eighth pass, over search_frames, also produces the
        // residuals priced next.
        for (std::uint32_t pass = 0; pass + 1 < kConvergePasses; ++pass) {
            predict_block_profiled(samples, predictor_u_.data(), converge_frames, coefs[order - 1].data(), order,
                                   channel_bits, kDenominatorShift);
        }
        predict_block_profiled(samples, predictor_u_.data(), search_frames, coefs[order - 1].data(), order,
                               channel_bits, kDenominatorShift);
        const std::uint32_t cost = 8 * estimate_bits(predictor_u_.data(), search_frames, channel_bits) + 16 * order;
        if (order == kSearchOrders[0] || cost < best_cost) {
            best_cost = cost;
            best_order = order;
        }
    }

    const std::uint32_t partial_bits = partial ? 32 : 0;
    // Low bits of one channel: 8 per shifted byte per frame.
    const std::uint32_t shift_bits = bytes_shifted ? frames * 8 * bytes_shifted : 0;
    // Adds 32 header bits and the partial frame count.
    const std::uint32_t estimate = best_cost + 32 + partial_bits + shift_bits;
    const std::uint32_t escape_bits = frames * bit_depth + partial_bits + 16;
    if (estimate >= escape_bits) {
        encode_mono_escape(writer, input, stride, frames);
        return kStatusOk;
    }

    const std::uint64_t start = writer.position();
    write_element_header(writer, partial, bytes_shifted, false, frames);
    // Sixteen zero bits where a pair writes its mix bits and resolution.
    bit_write(writer, 0, 16);
    write_predictor_info(writer, best_order, coefs[best_order - 1].data());
    if (bytes_shifted) {
        // One low-bits field per frame, ahead of the residual codes.
        for (std::uint32_t i = 0; i < frames; ++i) bit_write(writer, shift[i], 8 * bytes_shifted);
    }
    // Predicts the whole frame with the chosen order's set, then codes it.
    predict_block_profiled(samples, predictor_u_.data(), frames, coefs[best_order - 1].data(), best_order,
                           channel_bits, kDenominatorShift);
    const std::int32_t status = code_residuals(writer, predictor_u_.data(), frames, channel_bits);
    if (status != kStatusOk) return status;

    const std::uint64_t written = writer.position() - start;
    // Rewinds and writes the raw element. The status stays Ok because the escape form always fits.
    if (written >= escape_bits) {
        writer.set_position(start);
        std::printf("compressed frame too big: %u vs. %u\n", static_cast<unsigned>(written),
                    static_cast<unsigned>(escape_bits));
        encode_mono_escape(writer, input, stride, frames);
    }
    return kStatusOk;
}

}  // namespace tq

#include "ac3/analysis/transient_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "ac3/analysis/four_lanes.h"

namespace tq::ac3 {
namespace {

// Below this filtered peak a block is treated as silent and never switched.
constexpr double k_silence_peak = 100.0 / 32768.0;

struct Biquad {
    double b0, b1, b2, a1, a2;
};

// The hierarchical detector's high-pass: two biquad sections in series.
constexpr Biquad k_section1{0.1898458146, -0.3796916292, 0.1898458146, -0.0391634096, 0.170472307};
constexpr Biquad k_section2{1.0, -2.0, 1.0, -0.9131127104, 0.7467939683};

// Four blocks' samples side by side (four_lanes.h).
using Lanes = Row4;
constexpr unsigned k_lanes = 4;

// Runs both sections over `quads` fours of independent blocks at once, each
// section's state starting at zero. Every value goes through the same
// operations as filtering one block with section 1 and then with section 2;
// taking the blocks four to a register and the sections side by side only
// lets their recursions overlap. Four samples of each block are read at
// once and turned into four registers of one sample of four blocks each;
// sink.take(q, n, z) gets the filtered samples n .. n + 3 of the blocks of
// four q so, z[i] holding sample n + i of each.
template <unsigned quads, class Sink>
[[gnu::always_inline]] inline void high_pass_body(const std::array<double, 512>* const* in, Sink& sink) {
    Lanes s1[quads] = {};
    Lanes s2[quads] = {};
    Lanes t1[quads] = {};
    Lanes t2[quads] = {};
    for (unsigned n = 0; n < 512; n += k_lanes) {
#pragma GCC unroll 4
        for (unsigned q = 0; q < quads; ++q) {
            Lanes rows[k_lanes];
#pragma GCC unroll 4
            for (unsigned l = 0; l < k_lanes; ++l) std::memcpy(&rows[l], in[k_lanes * q + l]->data() + n, sizeof(Lanes));
            Lanes x[k_lanes];
            transpose(rows, x);
            Lanes z[k_lanes];
#pragma GCC unroll 4
            for (unsigned i = 0; i < k_lanes; ++i) {
                const Lanes y = k_section1.b0 * x[i] + s1[q];
                s1[q] = k_section1.b1 * x[i] - k_section1.a1 * y + s2[q];
                s2[q] = k_section1.b2 * x[i] - k_section1.a2 * y;
                z[i] = k_section2.b0 * y + t1[q];
                t1[q] = k_section2.b1 * y - k_section2.a1 * z[i] + t2[q];
                t2[q] = k_section2.b2 * y - k_section2.a2 * z[i];
            }
            sink.take(q, n, z);
        }
    }
}

// The filtered samples turned back into each block's and stored.
struct StoreFiltered {
    std::array<double, 512>* const* out;
    [[gnu::always_inline]] void take(unsigned q, unsigned n, const Lanes (&z)[k_lanes]) {
        Lanes rows[k_lanes];
        transpose(z, rows);
#pragma GCC unroll 4
        for (unsigned l = 0; l < k_lanes; ++l) std::memcpy(out[k_lanes * q + l]->data() + n, &rows[l], sizeof(Lanes));
    }
};

// The peaks |h| of each block's eight segments of 64 samples, a lane each,
// as the samples come. Each step keeps the running peak unless the new
// value is larger (so a NaN is passed over, as std::max passes it over); a
// maximum does not depend on the order its values are taken in, so the
// peaks are segment_peaks<64>'s of the stored samples.
template <unsigned quads>
struct FilteredPeaks {
    using Bits = std::uint64_t __attribute__((vector_size(32)));
    Lanes running[quads] = {};
    Lanes peaks[quads][8];
    [[gnu::always_inline]] void take(unsigned q, unsigned n, const Lanes (&z)[k_lanes]) {
#pragma GCC unroll 4
        for (unsigned i = 0; i < k_lanes; ++i) {
            const Lanes m = (Lanes)((Bits)z[i] & 0x7FFFFFFFFFFFFFFFu);  // |z|
            running[q] = running[q] < m ? m : running[q];
        }
        if ((n + k_lanes) % 64 == 0) {
            peaks[q][n / 64] = running[q];
            running[q] = Lanes{};
        }
    }
    // Block 4 q + l's eight peaks.
    std::array<double, 8> of(unsigned block) const {
        std::array<double, 8> p;
        for (unsigned s = 0; s < 8; ++s) p[s] = peaks[block / k_lanes][s][block % k_lanes];
        return p;
    }
};

// Blocks filtered side by side: up to twelve (three registers of state per
// section), enough for the two channels of a frame's six blocks at once.
constexpr unsigned k_group = 12;

// The blocks of the group starting at `first` (up to `k_group`), a group
// whose count is not a multiple of four filling its last four with
// silence; returns the count of blocks in it.
[[gnu::always_inline]] inline std::size_t group_inputs(std::span<const std::array<double, 512>* const> blocks,
                                                       std::size_t first, const std::array<double, 512>** in) {
    static const std::array<double, 512> silence{};
    const std::size_t count = std::min<std::size_t>(k_group, blocks.size() - first);
    for (std::size_t c = 0; c < k_group; ++c) in[c] = c < count ? blocks[first + c] : &silence;
    return count;
}

// Run<quads>::run(args...) with as many fours as `count` blocks fill.
template <template <unsigned> class Run>
[[gnu::always_inline]] inline void by_quads(std::size_t count, auto&&... args) {
    if (count <= k_lanes) {
        Run<1>::run(args...);
    } else if (count <= 2 * k_lanes) {
        Run<2>::run(args...);
    } else {
        Run<3>::run(args...);
    }
}

// The high-pass over every block given, `k_group` at a time (the silent
// blocks of a group filtered into a scratch block).
template <unsigned quads>
struct FilterAndStore {
    [[gnu::always_inline]] static void run(const std::array<double, 512>* const* in,
                                           std::array<double, 512>* const* out) {
        StoreFiltered sink{out};
        high_pass_body<quads>(in, sink);
    }
};
[[gnu::always_inline]] inline void high_pass_groups(std::span<const std::array<double, 512>* const> blocks,
                                                    std::array<double, 512>* const* out,
                                                    std::array<double, 512>& scratch) {
    for (std::size_t first = 0; first < blocks.size(); first += k_group) {
        const std::array<double, 512>* in[k_group];
        const std::size_t count = group_inputs(blocks, first, in);
        std::array<double, 512>* to[k_group];
        for (std::size_t c = 0; c < k_group; ++c) to[c] = c < count ? out[first + c] : &scratch;
        by_quads<FilterAndStore>(count, in, to);
    }
}

// Peaks |h| of the 512 / `length` consecutive segments of the block, four
// running maxima per segment in a register. A maximum does not depend on
// the order its values are taken in (each step keeps the running peak
// unless the new value is larger, so a NaN is passed over as std::max
// passes it over), so the peaks are the same as one scan's.
template <unsigned length>
[[gnu::always_inline]] inline std::array<double, 512 / length> segment_peaks(const std::array<double, 512>& h) {
    using Bits = std::uint64_t __attribute__((vector_size(32)));
    std::array<double, 512 / length> peaks{};
    for (unsigned s = 0; s < 512 / length; ++s) {
        const double* x = h.data() + s * length;
        Lanes p = {};
#pragma GCC unroll 16
        for (unsigned i = 0; i < length; i += k_lanes) {
            Lanes v;
            std::memcpy(&v, x + i, sizeof v);
            const Lanes magnitude = (Lanes)((Bits)v & 0x7FFFFFFFFFFFFFFFu);
            p = p < magnitude ? magnitude : p;
        }
        peaks[s] = std::max(std::max(p[0], p[1]), std::max(p[2], p[3]));
    }
    return peaks;
}

// Peaks of segments twice as long from those of one level.
template <std::size_t count>
[[gnu::always_inline]] inline std::array<double, count / 2> merge_peaks(const std::array<double, count>& peaks) {
    std::array<double, count / 2> merged{};
    for (std::size_t i = 0; i < count / 2; ++i) merged[i] = std::max(peaks[2 * i], peaks[2 * i + 1]);
    return merged;
}

// One level's segments from 256 on (the second half of `peaks`), each
// against the peak of the segment before it (the first against the previous
// block's last segment).
template <std::size_t count>
[[gnu::always_inline]] inline bool segments_fire(const std::array<double, count>& peaks, double threshold, double floor) {
    double reference = peaks[count / 2 - 1];
    for (std::size_t i = count / 2; i < count; ++i) {
        const double p = peaks[i];
        if (threshold * p > std::max(floor, reference)) return true;
        reference = p;
    }
    return false;
}

// Levels of 256, 128 and 64 samples, thresholds 0.1, 0.075 and 0.05, from
// the peaks of the 64-sample segments.
[[gnu::always_inline]] inline bool hierarchical_segments_fire(const std::array<double, 8>& p64) {
    const std::array<double, 4> p128 = merge_peaks(p64);
    const std::array<double, 2> p256 = merge_peaks(p128);
    if (p256[1] < k_silence_peak) return false;
    return segments_fire(p256, 0.1, 1e-15) || segments_fire(p128, 0.075, 1e-15) || segments_fire(p64, 0.05, 1e-15);
}

// The detector over every block given: the blocks filtered `k_group` at a
// time, each one's segment peaks taken as it is filtered, then its
// segments judged.
template <unsigned quads>
struct FilterAndJudge {
    [[gnu::always_inline]] static void run(const std::array<double, 512>* const* in, std::size_t count,
                                           std::uint8_t* transient) {
        FilteredPeaks<quads> sink;
        high_pass_body<quads>(in, sink);
        for (std::size_t c = 0; c < count; ++c) {
            transient[c] = hierarchical_segments_fire(sink.of(static_cast<unsigned>(c))) ? 1 : 0;
        }
    }
};
[[gnu::always_inline]] inline void detect_body(std::span<const std::array<double, 512>* const> blocks,
                                               std::span<std::uint8_t> transient) {
    for (std::size_t first = 0; first < blocks.size(); first += k_group) {
        const std::array<double, 512>* in[k_group];
        const std::size_t count = group_inputs(blocks, first, in);
        by_quads<FilterAndJudge>(count, in, count, transient.data() + first);
    }
}

void detect_generic(std::span<const std::array<double, 512>* const> blocks, std::span<std::uint8_t> transient) {
    detect_body(blocks, transient);
}

// The same operations in AVX registers: the same bits.
[[gnu::target("avx2")]] void detect_avx2(std::span<const std::array<double, 512>* const> blocks,
                                         std::span<std::uint8_t> transient) {
    detect_body(blocks, transient);
}

void high_pass_generic(std::span<const std::array<double, 512>* const> blocks, std::array<double, 512>* const* out) {
    std::array<double, 512> scratch;
    high_pass_groups(blocks, out, scratch);
}

[[gnu::target("avx2")]] void high_pass_avx2(std::span<const std::array<double, 512>* const> blocks,
                                            std::array<double, 512>* const* out) {
    std::array<double, 512> scratch;
    high_pass_groups(blocks, out, scratch);
}

}  // namespace

void detect_transients_hierarchical(std::span<const std::array<double, 512>* const> blocks,
                                    std::span<std::uint8_t> transient, DctKernel kernel) {
    if (kernel == DctKernel::avx2) {
        detect_avx2(blocks, transient);
    } else {
        detect_generic(blocks, transient);
    }
}

void detect_transients_hierarchical(std::span<const std::array<double, 512>* const> blocks,
                                    std::span<std::uint8_t> transient) {
    detect_transients_hierarchical(blocks, transient, selected_kernel());
}

void high_pass_hierarchical(std::span<const std::array<double, 512>* const> blocks,
                            std::span<std::array<double, 512>> filtered, DctKernel kernel) {
    std::vector<std::array<double, 512>*> out(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) out[i] = &filtered[i];
    if (kernel == DctKernel::avx2) {
        high_pass_avx2(blocks, out.data());
    } else {
        high_pass_generic(blocks, out.data());
    }
}

bool detect_transient_hierarchical(std::span<const double, 512> samples) {
    std::array<double, 512> block;
    std::copy(samples.begin(), samples.end(), block.begin());
    const std::array<double, 512>* blocks[1] = {&block};
    std::uint8_t transient = 0;
    detect_transients_hierarchical(blocks, std::span<std::uint8_t>(&transient, 1));
    return transient != 0;
}

bool detect_transient_legacy(std::span<const double, 512> samples) {
    std::array<double, 512> h{};
    double previous_x = 0.0;
    double previous_y = 0.0;
    for (unsigned n = 0; n < 512; ++n) {
        const double y = 0.35 * (previous_y + samples[n] - previous_x);
        h[n] = y;
        previous_x = samples[n];
        previous_y = y;
    }
    const std::array<double, 16> p32 = segment_peaks<32>(h);
    const std::array<double, 8> p64 = merge_peaks(p32);
    const std::array<double, 4> p128 = merge_peaks(p64);
    const std::array<double, 2> p256 = merge_peaks(p128);
    const double block_peak = p256[1];
    if (block_peak < k_silence_peak) return false;
    if (0.1 * block_peak > std::max(1e-12, p128[1])) return true;
    if (segments_fire(p64, 0.075, 1e-12)) return true;
    return segments_fire(p32, 0.05, 1e-12);
}

}  // namespace tq::ac3

#include "alac/core/adaptive_golomb.h"

namespace tq {

namespace {

constexpr std::uint32_t kMeanShift = 9;           // 512 is one unit of the running mean
constexpr std::uint32_t kMeanUnit = 1u << kMeanShift;
constexpr std::uint32_t kMeanClampInput = 0xFFFF;  // folded values above this reset the mean
constexpr std::uint32_t kMeanClampValue = 0xFFFF;
constexpr std::uint32_t kRunMeanThresholdShift = 2;  // a zero run may start when (mb << 2) < 512
constexpr std::uint32_t kMaxZeroRun = 65535;
constexpr std::uint32_t kEscapePrefix = 0x1FF;  // nine one-bits
constexpr std::uint32_t kEscapePrefixBits = 9;
constexpr std::uint32_t kMaxPrefix = 8;         // larger quotients take the escape
constexpr std::uint32_t kMaxPlainCodeBits = 25;

inline std::uint32_t leading_zeros(std::uint32_t v) { return v ? static_cast<std::uint32_t>(__builtin_clz(v)) : 32; }

// floor(log2(v)) for v > 0.
inline std::uint32_t floor_log2(std::uint32_t v) { return 31 ^ static_cast<std::uint32_t>(__builtin_clz(v)); }

// q = n / m for m = 2^k - 1 (k 1..14) by a multiply: exact while n < 9 m,
// which is the only range where the quotient is used (n m < 2^32, so the
// error of the rounded-up reciprocal 2^40 / m never reaches the next integer).
struct MersenneReciprocals {
    std::uint64_t value[kGolombLargestK + 1] = {};
    constexpr MersenneReciprocals() {
        for (std::uint32_t k = 1; k <= kGolombLargestK; ++k) {
            const std::uint64_t m = (1ull << k) - 1;
            value[k] = ((1ull << 40) + m - 1) / m;
        }
    }
};
constexpr MersenneReciprocals kMersenneReciprocals;

inline std::uint32_t divide_by_mersenne(std::uint32_t n, std::uint32_t k) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(n) * kMersenneReciprocals.value[k]) >> 40);
}

// Counts bits without storing them.
struct BitCounter {
    std::uint32_t bits = 0;
    void put(std::uint32_t /*value*/, std::uint32_t count) { bits += count; }
};

// Writes through the packet's bit buffer (by way of its accumulator) and
// counts. Every code handed to put fits in its bit count.
class BitPutter {
public:
    BitPutter(AlacBitBuffer& writer, AlacBitAccumulator& accumulator) : writer_(writer), accumulator_(accumulator) {}
    BitPutter(const BitPutter&) = delete;
    BitPutter& operator=(const BitPutter&) = delete;

    void put(std::uint32_t value, std::uint32_t count) {
        bits += count;
        bit_accumulate(writer_, accumulator_, value, count);
    }

    std::uint32_t bits = 0;

private:
    AlacBitBuffer& writer_;
    AlacBitAccumulator& accumulator_;
};

// One code of the folded value n with parameter k (m = 2^k - 1): q ones, a
// zero and k bits of r + 1, or q ones, a zero and k - 1 zero bits when r is
// 0; quotients above 8 take the escape (nine ones, then n raw).
template <class Sink>
inline void put_value_code(Sink& sink, std::uint32_t n, std::uint32_t k, std::uint32_t m, std::uint32_t bit_size) {
    if (n < 9 * m) {
        const std::uint32_t q = divide_by_mersenne(n, k);
        const std::uint32_t r = n - q * m;
        const std::uint32_t e = r == 0 ? 1 : 0;
        const std::uint32_t bits = q + k + 1 - e;
        if (bits <= kMaxPlainCodeBits) {
            sink.put((((1u << q) - 1) << (bits - q)) + r + 1 - e, bits);
            return;
        }
    }
    sink.put(kEscapePrefix, kEscapePrefixBits);
    sink.put(bit_size < 32 ? n & ((1u << bit_size) - 1) : n, bit_size);
}

// The zero-run length code: like put_value_code, but its escape is 25 bits of
// (0x1FF << 16) + nz.
template <class Sink>
inline void put_run_code(Sink& sink, std::uint32_t nz, std::uint32_t k, std::uint32_t m) {
    const std::uint32_t q = nz / m;
    if (q <= kMaxPrefix) {
        const std::uint32_t r = nz - q * m;
        const std::uint32_t e = r == 0 ? 1 : 0;
        const std::uint32_t bits = q + k + 1 - e;
        if (bits <= kMaxPlainCodeBits) {
            sink.put((((1u << q) - 1) << (bits - q)) + r + 1 - e, bits);
            return;
        }
    }
    sink.put((kEscapePrefix << 16) + nz, kEscapePrefixBits + 16);
}

// The coder's state between codes. step() writes the next value's code and,
// where the running mean calls for it, the zero run after it. kStandard: the
// parameters are the encoder's standard ones (pb 40, kb 14), compiled in as
// constants; else taken from `params`.
template <bool kStandard>
struct CoderState {
    std::uint32_t mb = 0;
    std::uint32_t zmode = 0;
    std::uint32_t c = 0;

    // The code of residual c; true when a zero run's code follows it (zmode
    // is then 1 and the run starts at c).
    template <class Sink>
    bool value(const GolombParams& params, const std::int32_t* residuals, std::uint32_t count,
               std::uint32_t bit_size, Sink& sink) {
        const std::uint32_t pb = kStandard ? kGolombMeanFactor : params.pb;
        const std::uint32_t kb = kStandard ? kGolombLargestK : params.kb;
        std::uint32_t k = floor_log2((mb >> kMeanShift) + 3);
        if (k > kb) k = kb;
        const std::uint32_t m = (1u << k) - 1;

        // Fold the residual: 0, -1, 1, -2, 2 ... -> 0, 1, 2, 3, 4 ..., less
        // one right after a zero run (the run ends on a non-zero value).
        const std::uint32_t d = static_cast<std::uint32_t>(residuals[c]);
        const std::uint32_t n = ((d << 1) ^ static_cast<std::uint32_t>(residuals[c] >> 31)) - zmode;
        put_value_code(sink, n, k, m, bit_size);
        ++c;

        if (n > kMeanClampInput) {
            mb = kMeanClampValue;
        } else {
            mb = mb + pb * (n + zmode) - ((pb * mb) >> kMeanShift);
        }
        zmode = 0;
        if ((mb << kRunMeanThresholdShift) < kMeanUnit && c < count) {
            zmode = 1;
            return true;
        }
        return false;
    }

    // Takes in the zero residuals from c on, up to `end`; true once the run
    // is over (a non-zero value, the end of the block, or the longest run).
    bool scan_run(const std::int32_t* residuals, std::uint32_t end, std::uint32_t count, std::uint32_t& nz) {
        while (c < end && residuals[c] == 0) {
            ++c;
            if (++nz >= kMaxZeroRun) {
                zmode = 0;
                return true;
            }
        }
        return c < end || c >= count;
    }

    // The code of a finished run of nz zeros.
    template <class Sink>
    void run(const GolombParams& params, std::uint32_t nz, Sink& sink) {
        const std::uint32_t wb = kStandard ? (1u << kGolombLargestK) - 1 : params.wb;
        const std::uint32_t kz = leading_zeros(mb) - 24 + ((mb + 16) >> 6);
        const std::uint32_t mz = ((1u << kz) - 1) & wb;
        put_run_code(sink, nz, kz, mz);
        mb = 0;
    }

    template <class Sink>
    void step(const GolombParams& params, const std::int32_t* residuals, std::uint32_t count, std::uint32_t bit_size,
              Sink& sink) {
        if (value(params, residuals, count, bit_size, sink)) {
            std::uint32_t nz = 0;
            scan_run(residuals, count, count, nz);
            run(params, nz, sink);
        }
    }
};

// The coder proper over `count` residuals.
template <bool kStandard, class Sink>
std::int32_t golomb_run(const GolombParams& params, const std::int32_t* residuals, std::uint32_t count,
                        std::uint32_t bit_size, Sink& sink) {
    CoderState<kStandard> state;
    state.mb = params.mb0;
    while (state.c < count) state.step(params, residuals, count, bit_size, sink);
    return kGolombStatusOk;
}

bool parameters_valid(const GolombParams& params, std::uint32_t bit_size) {
    return bit_size >= 1 && bit_size <= 32 && params.kb >= 1 && params.kb <= kGolombLargestK &&
           params.wb == (1u << params.kb) - 1;
}

bool parameters_standard(const GolombParams& params) {
    return params.pb == kGolombMeanFactor && params.kb == kGolombLargestK;
}

template <class Sink>
std::int32_t golomb_dispatch(const GolombParams& params, const std::int32_t* residuals, std::uint32_t count,
                             std::uint32_t bit_size, Sink& sink) {
    if (!parameters_valid(params, bit_size)) return kGolombStatusParamError;
    return parameters_standard(params) ? golomb_run<true>(params, residuals, count, bit_size, sink)
                                       : golomb_run<false>(params, residuals, count, bit_size, sink);
}

}  // namespace

GolombCounter::GolombCounter(const std::int32_t* residuals, std::uint32_t count, std::uint32_t bit_size)
    : residuals_(residuals), count_(count), bit_size_(bit_size) {}

void GolombCounter::step() {
    if (next_ >= count_) return;
    CoderState<true> state{mean_, zero_mode_, next_};
    BitCounter sink{bits_};
    state.step(standard_golomb_params(), residuals_, count_, bit_size_, sink);
    mean_ = state.mb;
    zero_mode_ = state.zmode;
    next_ = state.c;
    bits_ = sink.bits;
}

std::uint32_t GolombCounter::finish() {
    CoderState<true> state{mean_, zero_mode_, next_};
    BitCounter sink{bits_};
    const GolombParams params = standard_golomb_params();
    while (state.c < count_) state.step(params, residuals_, count_, bit_size_, sink);
    mean_ = state.mb;
    zero_mode_ = state.zmode;
    next_ = state.c;
    bits_ = sink.bits;
    return bits_;
}

GolombWriter::GolombWriter(AlacBitBuffer& writer, const std::int32_t* residuals, std::uint32_t count,
                           std::uint32_t bit_size)
    : writer_(writer),
      start_(writer.position()),
      accumulator_(bit_accumulator_begin(writer)),
      residuals_(residuals),
      count_(count),
      bit_size_(bit_size) {}

GolombWriter::~GolombWriter() {
    if (!finished_) bit_accumulator_end(writer_, accumulator_);
}

void GolombWriter::step(std::uint32_t ready) {
    if (ready > count_) ready = count_;
    CoderState<true> state{mean_, zero_mode_, next_};
    BitPutter sink(writer_, accumulator_);
    const GolombParams params = standard_golomb_params();
    if (in_run_) {
        if (!state.scan_run(residuals_, ready, count_, run_length_)) {
            next_ = state.c;
            zero_mode_ = state.zmode;
            return;  // the run may go on past what is ready
        }
        state.run(params, run_length_, sink);
        in_run_ = false;
    } else if (state.c < ready) {
        in_run_ = state.value(params, residuals_, count_, bit_size_, sink);
        run_length_ = 0;
    }
    mean_ = state.mb;
    zero_mode_ = state.zmode;
    next_ = state.c;
}

std::uint32_t GolombWriter::finish() {
    while (next_ < count_ || in_run_) step(count_);
    bit_accumulator_end(writer_, accumulator_);
    finished_ = true;
    return static_cast<std::uint32_t>(writer_.position() - start_);
}

GolombParams standard_golomb_params() {
    GolombParams p;
    p.mb0 = kGolombInitialMean;
    p.pb = kGolombMeanFactor;
    p.kb = kGolombLargestK;
    p.wb = (1u << kGolombLargestK) - 1;
    return p;
}

std::int32_t golomb_encode(const GolombParams& params, const std::int32_t* residuals, AlacBitBuffer& writer,
                           std::uint32_t count, std::uint32_t bit_size, std::uint32_t* bits_written) {
    AlacBitAccumulator accumulator = bit_accumulator_begin(writer);
    BitPutter sink(writer, accumulator);
    const std::int32_t status = golomb_dispatch(params, residuals, count, bit_size, sink);
    bit_accumulator_end(writer, accumulator);  // the last bits
    *bits_written = sink.bits;
    return status;
}

std::int32_t golomb_count(const GolombParams& params, const std::int32_t* residuals, std::uint32_t count,
                          std::uint32_t bit_size, std::uint32_t* bits) {
    BitCounter sink;
    const std::int32_t status = golomb_dispatch(params, residuals, count, bit_size, sink);
    *bits = sink.bits;
    return status;
}

}  // namespace tq

// The ALAC adaptive Golomb coder of prediction residuals.
#pragma once

#include <cstdint>

#include "alac/core/bit_buffer.h"

namespace tq {

struct GolombParams {
    std::uint32_t mb0 = 0;  // initial running mean (x 512)
    std::uint32_t pb = 0;   // mean adaptation factor
    std::uint32_t kb = 0;   // largest k
    std::uint32_t wb = 0;   // (1 << kb) - 1
};

// The parameters the encoder always uses: mb0 10, pb 40, kb 14, max run 255.
inline constexpr std::uint32_t kGolombInitialMean = 10;
inline constexpr std::uint32_t kGolombMeanFactor = 40;
inline constexpr std::uint32_t kGolombLargestK = 14;
inline constexpr std::uint32_t kGolombMaxRun = 255;

GolombParams standard_golomb_params();

inline constexpr std::int32_t kGolombStatusOk = 0;
inline constexpr std::int32_t kGolombStatusParamError = -50;

// Codes `count` residuals at the writer's position and advances it.
// bit_size (1..32) is the width of the escape codes' raw value (the channel
// width); outside that range, or kb outside 1..14 or wb not (1 << kb) - 1:
// kGolombStatusParamError, nothing written.
// *bits_written receives the number of bits written.
std::int32_t golomb_encode(const GolombParams& params, const std::int32_t* residuals, AlacBitBuffer& writer,
                           std::uint32_t count, std::uint32_t bit_size, std::uint32_t* bits_written);

// The same coder, counting only: *bits receives exactly the number of bits
// golomb_encode would write.
std::int32_t golomb_count(const GolombParams& params, const std::int32_t* residuals, std::uint32_t count,
                          std::uint32_t bit_size, std::uint32_t* bits);

// golomb_count with the standard parameters, taken one code at a time so
// that it can be spread over other work. bit_size 1..32.
class GolombCounter {
public:
    GolombCounter() = default;  // an empty count: done, 0 bits
    GolombCounter(const std::int32_t* residuals, std::uint32_t count, std::uint32_t bit_size);

    bool done() const { return next_ >= count_; }
    // Counts the next code: a value's, and the zero run's after it where
    // the running mean calls for one. Nothing once done.
    void step();
    // Counts the rest; returns the whole count, golomb_count's number.
    std::uint32_t finish();

private:
    const std::int32_t* residuals_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t bit_size_ = 1;
    std::uint32_t bits_ = 0;
    std::uint32_t mean_ = kGolombInitialMean;
    std::uint32_t zero_mode_ = 0;
    std::uint32_t next_ = 0;
};

// golomb_encode with the standard parameters, taken a piece at a time while
// the residuals are still being computed: step(ready) codes what the first
// `ready` residuals settle (one value's code, or a zero run's, or nothing
// when that needs residuals not ready yet). Until finish() nothing else may
// write to the buffer; finish() codes the rest and returns the bits written
// in all, golomb_encode's number, with exactly its bits in the buffer.
// bit_size 1..32.
class GolombWriter {
public:
    GolombWriter(AlacBitBuffer& writer, const std::int32_t* residuals, std::uint32_t count, std::uint32_t bit_size);
    ~GolombWriter();
    GolombWriter(const GolombWriter&) = delete;
    GolombWriter& operator=(const GolombWriter&) = delete;

    void step(std::uint32_t ready);
    std::uint32_t finish();

private:
    AlacBitBuffer& writer_;
    std::uint64_t start_;
    AlacBitAccumulator accumulator_;
    const std::int32_t* residuals_;
    std::uint32_t count_;
    std::uint32_t bit_size_;
    std::uint32_t mean_ = kGolombInitialMean;
    std::uint32_t zero_mode_ = 0;
    std::uint32_t next_ = 0;
    std::uint32_t run_length_ = 0;
    bool in_run_ = false;
    bool finished_ = false;
};

}  // namespace tq

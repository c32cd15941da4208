// A/52 mantissa quantisation and grouping: the code written for each
// mantissa by its bap, the bit count of one audio block, and the writer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ac3/alloc/bit_allocation.h"
#include "ac3/analysis/mdct.h"

namespace tq::ac3 {

class BitWriter;

struct ChannelMantissas {
    std::vector<double> coefficients;
    std::vector<std::uint8_t> exponents;
    std::vector<std::uint8_t> bap;
};

// Bits of one ungrouped mantissa: bap 0 -> 0, 3 -> 3, 5 -> 4, 6..13 -> 5..12,
// 14 -> 14, 15 -> 16; the grouped baps 1, 2 and 4 return 0 here.
std::uint32_t mantissa_bits_for_bap(std::uint8_t bap);

// Mantissa bits of a whole block whose channels have these baps, in order;
// groups of bap 1 (3 in 5 bits), bap 2 (3 in 7) and bap 4 (2 in 7) run
// across the channel boundaries of the block.
std::uint32_t count_mantissa_bits(std::span<const std::vector<std::uint8_t>> baps);

// The same from the number of mantissas of each bap (0..15).
using BapHistogram = std::array<std::uint32_t, 16>;
std::uint32_t mantissa_bits_of_histogram(const BapHistogram& histogram);

// Bits of the grouped mantissas alone, from the counts of bap 1, 2 and 4.
std::uint32_t grouped_mantissa_bits(std::uint32_t bap1, std::uint32_t bap2, std::uint32_t bap4);

// The code of one normalised mantissa (-1..1). Every quantiser rounds to the
// nearest level; non-finite input gives the zero level (NaN) or the end code.
std::uint32_t quantize_value(double mantissa, std::uint8_t bap);

// The value a decoder gives a code of quantize_value: the quantiser's level
// (-1..1; 0 for bap 0).
double dequantize_code(std::uint32_t code, std::uint8_t bap);

// The normalised mantissa of a coefficient: coefficient x 2^exponent.
double normalised_mantissa(double coefficient, std::uint8_t exponent);

// The coefficient a decoder rebuilds from one mantissa: the quantised level
// of the normalised mantissa scaled back by 2^-exponent (0 for bap 0).
double reconstructed_coefficient(double coefficient, std::uint8_t exponent, std::uint8_t bap);

// reconstructed_coefficient of coefficients begin..end-1 of a channel (its
// coefficients, exponents and baps indexed from 0) into out[begin..end-1].
void reconstruct_coefficients(const double* coefficients, const std::uint8_t* exponents, const std::uint8_t* baps,
                              std::uint32_t begin, std::uint32_t end, double* out);
// The same built plain or for AVX2, as the transforms' kernels (both give
// the same bits; avx2 only where the CPU has it).
void reconstruct_coefficients(const double* coefficients, const std::uint8_t* exponents, const std::uint8_t* baps,
                              std::uint32_t begin, std::uint32_t end, double* out, DctKernel kernel);

// Writes the mantissas of one block; records in A/52 channel order.
void quantize_mantissas(BitWriter& writer, std::span<const ChannelMantissas> records);

}  // namespace tq::ac3

// A/52's parametric bit allocation transcribed straight from the standard's
// routine, for tests: the independent frame reader runs it on what it reads,
// and the encoder's allocation is checked against it. The tables are passed
// in, so a test can use the standard's own copies or the encoder's.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ac3/alloc/bit_allocation.h"

namespace tq::ac3::test {

struct A52Tables {
    std::vector<int> slowdec, fastdec, slowgain, dbpbtab, floortab, fastgain;
    std::vector<int> bndtab, bndsz, latab, hth, baptab;
    std::vector<int> masktab;  // band of each coefficient, from bndtab and bndsz
};

// The tables embedded in the encoder (the allocation tests check them
// against the standard's).
const A52Tables& embedded_a52_tables();

// Fills masktab from bndtab and bndsz.
void derive_masktab(A52Tables& tables);

// Delta bit allocation segments of one channel (deltoffst, deltlen, deltba).
struct A52DeltaSegments {
    std::vector<int> offset, length, ba;
};

// The bap of every coefficient start..end - 1 (0 elsewhere), the vector as
// long as `exponents`. A coupling channel starts its leaks from the codes
// given; `delta`, when given, shifts the mask band by band first.
std::vector<std::uint8_t> a52_bap(const A52Tables& t, std::span<const std::uint8_t> exponents, int start, int end,
                                  const BitAllocParams& p, bool coupling_channel, int cplfleak, int cplsleak,
                                  const A52DeltaSegments* delta = nullptr);

}  // namespace tq::ac3::test

// The A/52 forward transforms: one 512-point MDCT for a long block, or two
// 256-point transforms for a block that switches to short blocks.
//
// X[k] = (-2/N) sum_n x[n] cos(2 pi/(4N) (2n+1)(2k+1) + pi/4 (2k+1)(1+alpha)),
// x the windowed input. Long: N = 512, alpha = 0. Short pair: N = 256, the
// first half with alpha = -1, the second with alpha = +1.
//
// Both take 512 unwindowed samples and apply the A/52 window themselves. The
// fast path (a DCT-IV through a complex FFT) is the default; setting
// TQAC3_DENSE_MDCT to a value not starting with '0' selects the dense matrix
// product, consulted afresh on every call.
#pragma once

#include <array>
#include <span>

namespace tq::ac3 {

using Coefficients256 = std::array<double, 256>;

// The 512-point window, mirrored from the tabulated half.
const std::array<double, 512>& ac3_window();

// 256 coefficients of the long transform of samples[0..511].
Coefficients256 mdct_long(std::span<const double, 512> samples);

// Two short transforms of samples[0..511]: the first's X[k] at 2k, the
// second's at 2k + 1.
Coefficients256 mdct_short_pair(std::span<const double, 512> samples);

// A decoder's synthesis of one block from its coefficients (long, or the
// short pair interleaved as above): 512 windowed samples, which overlap-added
// with the previous and next blocks' give the signal back.
std::array<double, 512> imdct_long(const Coefficients256& coefficients);
std::array<double, 512> imdct_short_pair(const Coefficients256& coefficients);
// The synthesis of a block's coefficients less `subtracted` (each
// coefficient's difference, as subtracting the arrays gives it: a coding's
// error, decoded less analysed), long or the short pair where `short_pair`,
// overlapped onto a signal being built block by block: the first 256
// samples added into out[0..255], the second 256 into out[256..511], which
// holds nothing yet (each set to 0 + its value, what adding it into zeros
// gives), and out[0..255] taken as holding nothing too where `fresh_first`
// (the first block of a signal).
void overlap_imdct(const Coefficients256& coefficients, const Coefficients256& subtracted, bool short_pair,
                   std::span<double, 512> out, bool fresh_first);
// The same where the difference is already made (each coefficient's,
// `coefficients[k] - subtracted[k]`): the same bits, without subtracting
// again.
void overlap_imdct(const Coefficients256& difference, bool short_pair, std::span<double, 512> out, bool fresh_first);

// The fast path's DCT-IV is built twice, plain and for AVX2, and the
// processor chooses once per process. Both give the same bits; the overloads
// taking a kernel let tests compare them (avx2 only where the CPU has it).
enum class DctKernel { generic, avx2 };
// The kernel this processor runs: AVX2 where it has it.
DctKernel selected_kernel();
Coefficients256 mdct_long_fast(std::span<const double, 512> samples, DctKernel kernel);
Coefficients256 mdct_short_pair_fast(std::span<const double, 512> samples, DctKernel kernel);

// The long transform through a DCT-IV of a quarter of the fast path's
// butterflies: its values to rounding, not its bits. For what the encoder
// only listens to (the long transforms of its trial codings' errors), never
// for what it codes. The inverses above are built the same way.
Coefficients256 mdct_long_quick(std::span<const double, 512> samples);
Coefficients256 mdct_long_quick(std::span<const double, 512> samples, DctKernel kernel);
void overlap_imdct(const Coefficients256& coefficients, const Coefficients256& subtracted, bool short_pair,
                   std::span<double, 512> out, bool fresh_first, DctKernel kernel);
void overlap_imdct(const Coefficients256& difference, bool short_pair, std::span<double, 512> out, bool fresh_first,
                   DctKernel kernel);

// Whether mdct_long and mdct_short_pair take the dense path now
// (TQAC3_DENSE_MDCT); where not, mdct_long gives mdct_long_fast's bits.
bool dense_mdct_requested();

// The two paths directly, whatever the environment says (tests, tools).
Coefficients256 mdct_long_fast(std::span<const double, 512> samples);
Coefficients256 mdct_long_dense(std::span<const double, 512> samples);
Coefficients256 mdct_short_pair_fast(std::span<const double, 512> samples);
Coefficients256 mdct_short_pair_dense(std::span<const double, 512> samples);

}  // namespace tq::ac3

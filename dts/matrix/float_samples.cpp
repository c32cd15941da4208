/*
 * Narrows the first n doubles to floats, reusing the output vector's storage from block to block.
 */
#include "dts/matrix/float_samples.h"

namespace tq::dts {

void doubles_to_floats(const std::vector<double>& in, std::size_t n, std::vector<float>& out) {
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
}

}  // namespace tq::dts

// The matrix decoder takes left and right as floats; the PCM reader gives
// doubles. The matrix paths convert each block (or the whole signal) here.
#pragma once

#include <cstddef>
#include <vector>

namespace tq::dts {

// out = the first `n` samples of `in`, each rounded to the nearest float.
// `out` is resized to n (its capacity is reused from call to call).
// Requires n <= in.size().
void doubles_to_floats(const std::vector<double>& in, std::size_t n, std::vector<float>& out);

}  // namespace tq::dts

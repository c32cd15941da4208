#include "dts/quant/prediction_coding.h"

#include <stdexcept>

namespace tq::dts {
namespace {

// The shared loop. Writes n codes and reconstructions, updates h in place and
// returns the summed squared error.
double code_run(const double* target, std::uint32_t n, const NfeBlockQuantizer& quantizer, PredictionHistory& h,
                const double* coefficients, std::int32_t* codes, double* reconstruction) {
    double error = 0.0;
    for (std::uint32_t t = 0; t < n; ++t) {
        double p = 0.0;
        if (coefficients != nullptr)
            p = coefficients[0] * h[0] + coefficients[1] * h[1] + coefficients[2] * h[2] + coefficients[3] * h[3];
        const std::int32_t code = quantizer.quantize(target[t] - p);
        const double y = quantizer.dequantize(code) + p;
        const double e = target[t] - y;
        error += e * e;
        h[3] = h[2];
        h[2] = h[1];
        h[1] = h[0];
        h[0] = y;
        codes[t] = code;
        reconstruction[t] = y;
    }
    return error;
}

}  // namespace

PredictionSpanResult encode_prediction_span(const double* target, std::uint32_t n, const QuantizerChoice& q,
                                            const PredictionHistory& history, const double* coefficients) {
    if (target == nullptr && n > 0) throw std::invalid_argument("null prediction span target");
    PredictionSpanResult result;
    result.history = history;
    if (n == 0) return result;
    const NfeBlockQuantizer quantizer(q);
    result.codes.resize(n);
    result.reconstruction.resize(n);
    const double error =
        code_run(target, n, quantizer, result.history, coefficients, result.codes.data(), result.reconstruction.data());
    result.mse = error / n;
    return result;
}

PredictionBlock8 encode_prediction_block8(const double* target, const QuantizerChoice& q,
                                          const PredictionHistory& history, const double* coefficients) {
    if (target == nullptr) throw std::invalid_argument("null ADPCM target block");
    const NfeBlockQuantizer quantizer(q);
    PredictionBlock8 result;
    result.history = history;
    const double error =
        code_run(target, 8, quantizer, result.history, coefficients, result.codes.data(), result.reconstruction.data());
    result.mse = error / 8.0;
    return result;
}

}  // namespace tq::dts

#include "dts/qmf/qmf_prototype.h"

#include <cmath>

namespace tq::dts {

const std::array<double, kQmfPrototypeTaps>& qmf_prototype() { return kQmfPrototypePerfect; }

bool validate_qmf_prototype(double tolerance) {
    const auto& c = qmf_prototype();
    for (std::size_t n = 0; n < kQmfPrototypeTaps; ++n) {
        // Written so that a NaN tolerance or NaN tap fails the check.
        if (!(std::fabs(c[n] + c[kQmfPrototypeTaps - 1 - n]) <= tolerance)) return false;
    }
    return true;
}

}  // namespace tq::dts

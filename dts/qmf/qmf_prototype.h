// Access to the 512-tap perfect-reconstruction prototype and its sanity check.
#pragma once

#include <array>

#include "dts/qmf/qmf_prototype_table.h"

namespace tq::dts {

// The prototype c[0..511] (kQmfPrototypePerfect).
const std::array<double, kQmfPrototypeTaps>& qmf_prototype();

// True when |c[n] + c[511 - n]| <= tolerance for every n (the table is
// antisymmetric). The bank's derivation checks this with 1e-18 before each
// reference run.
bool validate_qmf_prototype(double tolerance);

}  // namespace tq::dts

// The HDCD report of a scan or a decode, on standard output.
#pragma once

#include "hdcd/core/hdcd_summary.h"

namespace tq::hdcd {

void print_hdcd_report(const HdcdSummary* summary);

}  // namespace tq::hdcd

// The usage text of tq-ac3.
#pragma once

#include <iosfwd>

namespace tq::ac3 {

void print_ac3_usage(std::ostream& out);

}  // namespace tq::ac3

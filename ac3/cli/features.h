// The --features list.
#pragma once

#include <iosfwd>

namespace tq::ac3 {

void print_feature_list(std::ostream& out);

}  // namespace tq::ac3

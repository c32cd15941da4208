// The usage text of tq-hdcd.
#pragma once

namespace tq::hdcd {

// The usage text on standard output, one line per puts.
void print_usage();

}  // namespace tq::hdcd

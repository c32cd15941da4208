// The usage text of tq-hdcd.
#pragma once

namespace tq::hdcd {

// The usage text on standard output, one line per puts.
void print_usage();

// The banner line and the rights line under it, on standard output.
void print_banner();

}  // namespace tq::hdcd

// The help text of tq-dts.
#pragma once

namespace tq::dts {

// Writes the normal help, or with `developer` the help followed by the
// developer options, to standard output.
void print_help(bool developer);

}  // namespace tq::dts

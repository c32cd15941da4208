// Stand-in shared libraries for tests of run-time binding: a library that
// exports only some of the functions a program binds, built with the system's
// C compiler (`cc`).
#pragma once

#include <string>
#include <vector>

namespace tq::testing {

// Compiles a shared library at `output` exporting each name in `exports` as a
// function that does nothing and returns 0. The C source goes to
// `scratch_dir`. Throws std::runtime_error when the compiler fails.
void build_stub_shared_library(const std::string& output, const std::vector<std::string>& exports,
                               const std::string& scratch_dir);

}  // namespace tq::testing

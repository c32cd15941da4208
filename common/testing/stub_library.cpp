/*
 * Writes a C source with one int-returning stub per export name into scratch_dir, then runs cc to
 * link it as a shared library.
 */
#include "testing/stub_library.h"

#include <stdexcept>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace tq::testing {

void build_stub_shared_library(const std::string& output, const std::vector<std::string>& exports,
                               const std::string& scratch_dir) {
    std::string source;
    for (const std::string& name : exports) source += "int " + name + "(void) { return 0; }\n";
    // A fixed file name, so each call overwrites the previous source in that directory.
    const std::string c_file = scratch_dir + "/stub_library.c";
    write_file_bytes(c_file, std::vector<std::uint8_t>(source.begin(), source.end()));
    const auto r = run_process({"cc", "-shared", "-fPIC", "-o", output, c_file});
    if (r.exit_code != 0) throw std::runtime_error("cc failed: " + r.err);
}

}  // namespace tq::testing

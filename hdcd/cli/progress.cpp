/*
 * Rewrites one percentage in place with a carriage return; 3 done of 8 gives 37% by integer
 * division.
 */
#include "hdcd/cli/progress.h"

#include <cstdio>

namespace tq::hdcd {

void print_progress(std::uint64_t done, std::uint64_t total) {
    std::uint64_t percent = total == 0 ? 0 : done * 100 / total;
    if (percent > 100) {
        percent = 100;
    }
    std::fprintf(stderr, "\rProgress: %3d%%", static_cast<int>(percent));
    std::fflush(stderr);
}

}  // namespace tq::hdcd

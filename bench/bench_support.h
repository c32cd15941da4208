// Shared pieces of the benchmarks: CPU time and peak memory of this process,
// the one-line result format, and the variant protocol of bench/run.sh.
#pragma once

#include <initializer_list>
#include <string>

namespace tq::bench {

// Every benchmark processes this much generated audio.
inline constexpr double kAudioSeconds = 60.0;

// User plus system CPU time this process has used so far, in seconds
// (CLOCK_PROCESS_CPUTIME_ID: nanosecond resolution, so short spans add up).
double cpu_seconds();

// The process's peak resident set size so far (getrusage ru_maxrss), in MiB.
double peak_rss_mib();

// Variants: a benchmark that should run more than once (say once per SIMD
// kernel) lists one environment assignment per variant. Call first in main:
// when the only argument is "--variants" it prints them, one a line, and
// returns true (main then returns 0); bench/run.sh runs the benchmark once
// under each line. A benchmark without variants passes an empty list.
bool print_variants_if_asked(int argc, char** argv, std::initializer_list<const char*> variants);

// Prints one result line:
//   <name> [<variant>]  audio 60.0 s  cpu 0.150 s  speed 400.0x (s audio per CPU s)  peak RSS 4.2 MiB
void print_result(const std::string& name, const std::string& variant, double audio_seconds, double cpu_seconds);

// The same line for work measured elsewhere (a child process, say), with its
// own peak RSS in MiB.
void print_result(const std::string& name, const std::string& variant, double audio_seconds, double cpu_seconds,
                  double peak_rss_mib);

// Prints an indented detail line under a result.
void print_detail(const std::string& text);

}  // namespace tq::bench

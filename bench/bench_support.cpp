/*
 * Measures this process's CPU time and peak memory and prints the benchmarks' fixed-width result
 * and detail lines. The four-argument print_result takes its peak RSS from this process, and the
 * five-argument one from its caller.
 */
#include "bench/bench_support.h"

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstring>

namespace tq::bench {

double cpu_seconds() {
    timespec t{};
    // This clock covers every thread of this process, not its children.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is a high-water mark, so it never drops during a run.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux reports KiB
}

bool print_variants_if_asked(int argc, char** argv, std::initializer_list<const char*> variants) {
    // Any other argument list, including extra arguments after --variants, runs the benchmark
    // normally.
    if (argc != 2 || std::strcmp(argv[1], "--variants") != 0) return false;
    for (const char* v : variants) std::printf("%s\n", v);
    return true;
}

void print_result(const std::string& name, const std::string& variant, double audio_seconds, double cpu) {
    print_result(name, variant, audio_seconds, cpu, peak_rss_mib());
}

void print_result(const std::string& name, const std::string& variant, double audio_seconds, double cpu,
                  double peak_rss) {
    const std::string label = variant.empty() ? name : name + " [" + variant + "]";
    // Speed is audio seconds per CPU second: 60 s of audio in 0.150 s of CPU prints 400.0x. Zero
    // CPU prints 0.0 instead of dividing by zero.
    std::printf("%-40s audio %6.1f s  cpu %8.3f s  speed %9.1fx (s audio per CPU s)  peak RSS %7.1f MiB\n",
                label.c_str(), audio_seconds, cpu, cpu > 0.0 ? audio_seconds / cpu : 0.0, peak_rss);
    // Flushing keeps each line in order ahead of later output, even when stdout is a pipe.
    std::fflush(stdout);
}

void print_detail(const std::string& text) {
    std::printf("    %s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace tq::bench

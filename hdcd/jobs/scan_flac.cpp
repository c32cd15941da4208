/*
 * Scans a whole FLAC input for HDCD signalling. It reads fixed-size blocks into the scanner until
 * one comes back short, drawing progress against the STREAMINFO total. Unlike the pre-check it
 * never stops at the first packet, because the report covers the whole stream. A decoding failure
 * replaces the report with an error and exit code 1.
 */
#include "hdcd/jobs/scan_flac.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "hdcd/cli/progress.h"
#include "hdcd/cli/usage.h"
#include "hdcd/core/hdcd_scanner.h"
#include "hdcd/drivers/driver_block.h"
#include "hdcd/drivers/hdcd_report.h"
#include "hdcd/flac/flac_reader.h"

namespace tq::hdcd {

int scan_flac_input(const char* input, int quiet) {
    FlacReader reader;
    char err[256] = "";
    if (!flac_reader_open(&reader, input, err, sizeof err)) {
        std::fprintf(stderr, "Error: %s\n", err);
        return 1;
    }
    auto* buffer = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * 2 * kDriverBlockFrames));
    if (buffer == nullptr) {
        std::fprintf(stderr, "Error: out of memory.\n");
        flac_reader_close(&reader);
        return 1;
    }
    HdcdScanner scanner;
    hdcd_scanner_init(&scanner, reader.sample_rate, reader.bits_per_sample);
    if (!quiet) {
        print_banner();
        std::printf("\nInput: %u Hz, FLAC PCM%u, stereo\n", reader.sample_rate, reader.bits_per_sample);
        std::puts("\nScanning...");
        std::fflush(stdout);
    }
    std::uint64_t done = 0;
    for (;;) {
        const int got = flac_reader_read_frames(&reader, buffer, kDriverBlockFrames);
        // The last call may return fewer frames, or none, and only that count is scanned.
        hdcd_scan_block(&scanner, buffer, got);
        done += static_cast<std::uint64_t>(got);
        if (!quiet) print_progress(done, reader.total_samples);
        if (got < kDriverBlockFrames) break;
    }
    // Ends the progress line drawn on standard error.
    if (!quiet) std::fputs("\n", stderr);
    // The failure flag is read before close releases the reader.
    const int failed = reader.failed;
    flac_reader_close(&reader);
    std::free(buffer);
    if (failed) {
        std::fprintf(stderr, "Error while decoding FLAC input.\n");
        return 1;
    }
    HdcdSummary summary;
    hdcd_scanner_summary(&scanner, &summary);
    if (!quiet) print_hdcd_report(&summary);
    // 0 when HDCD was found and 2 when not, so a scan without HDCD is told apart from an error.
    return summary.detected ? 0 : 2;
}

}  // namespace tq::hdcd

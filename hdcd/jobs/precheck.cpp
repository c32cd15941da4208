/*
 * Decides whether an input carries HDCD signalling before any conversion output exists. It opens
 * the input, feeds fixed-size blocks to the scanner, stops at the first block after which the
 * summary reports detection, and closes the input. The Ctrl+C flag is reset and the handlers
 * installed first, so only a Ctrl+C during this pass counts. The verdict goes to standard output,
 * and the error text to standard error.
 */
#include "hdcd/jobs/precheck.h"

#include <cstdio>
#include <cstdlib>

#include "hdcd/convert/cancel.h"
#include "hdcd/core/hdcd_scanner.h"
#include "hdcd/drivers/driver_block.h"
#include "hdcd/jobs/pcm_source.h"

namespace tq::hdcd {

namespace {

// Reads until a packet is found, the input ends or Ctrl+C.
int scan_until_found(PcmSource* source, std::int32_t* buffer) {
    HdcdScanner scanner;
    // The scanner is set up with the input's rate and bit depth, read from the opened source.
    hdcd_scanner_init(&scanner, source->sample_rate, source->bits);
    HdcdSummary summary{};
    for (;;) {
        const int got = pcm_source_read(source, buffer, kDriverBlockFrames);
        if (got > 0) {
            hdcd_scan_block(&scanner, buffer, got);
            // The summary is taken after every block, so scanning ends at the first packet instead
            // of reading the whole input.
            hdcd_scanner_summary(&scanner, &summary);
            if (summary.detected) return 1;
        }
        // Checked after the last block too: a Ctrl+C during the final read counts.
        if (cancel_requested) return -2;
        // A short block means the input ended or failed; which one is settled after the loop.
        if (got < kDriverBlockFrames) break;
    }
    // A read failure outranks "not found", but a packet found earlier returns 1 even if later
    // reading would have failed.
    if (pcm_source_failed(source)) return -1;
    return summary.detected ? 1 : 0;
}

}  // namespace

int check_for_hdcd(const char* input, int quiet) {
    // The reset precedes the handlers, so a stale flag from an earlier pass cannot cancel this
    // one.
    cancel_requested = 0;
    install_cancel_handlers();
    if (!quiet) {
        std::printf("Checking for HDCD... ");
        std::fflush(stdout);
    }
    PcmSource source;
    char err[256] = {0};
    if (!pcm_source_open(&source, input, err, sizeof err)) {
        if (!quiet) {
            std::puts("failed");
            std::fflush(stdout);
        }
        std::fprintf(stderr, "Error: %s\n", err);
        return -1;
    }
    // One block holds kDriverBlockFrames stereo frames, two int32 samples each.
    auto* buffer = static_cast<std::int32_t*>(std::malloc(2 * sizeof(std::int32_t) * kDriverBlockFrames));
    if (buffer == nullptr) {
        pcm_source_close(&source);
        if (!quiet) {
            std::puts("failed");
            std::fflush(stdout);
        }
        std::fprintf(stderr, "Error: out of memory.\n");
        return -1;
    }
    const int result = scan_until_found(&source, buffer);
    std::free(buffer);
    pcm_source_close(&source);

    if (!quiet) {
        // 1 prints Yes, 0 No, -2 cancelled, and -1 failed, matching the return code.
        const char* verdict = result == 1 ? "Yes" : result == 0 ? "No" : result == -2 ? "cancelled" : "failed";
        std::puts(verdict);
        std::fflush(stdout);
    }
    if (result == -1) std::fprintf(stderr, "Error while checking input for HDCD signalling.\n");
    if (result == -2) std::fprintf(stderr, "Cancelled.\n");
    return result;
}

}  // namespace tq::hdcd

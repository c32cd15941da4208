/*
 * Scans a WAVE or RF64 input for HDCD by opening the reader, allocating one block buffer and
 * initialising the scanner from the input's rate and valid depth. Each block is then read and
 * scanned until a short read. The reader is closed and the buffer freed before the summary, and
 * the exit code says whether HDCD was found.
 */
#include "hdcd/drivers/scan_wav.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "hdcd/cli/progress.h"
#include "hdcd/cli/usage.h"
#include "hdcd/core/hdcd_scanner.h"
#include "hdcd/drivers/driver_block.h"
#include "hdcd/drivers/hdcd_report.h"
#include "hdcd/wav/wav_reader.h"

namespace tq::hdcd {

int scan_wav_input(const char* input, int quiet) {
    WavReader reader;
    char err[256] = "";
    if (!wav_reader_open(&reader, input, err, sizeof err)) {
        std::fprintf(stderr, "Error: %s\n", err);
        return 1;
    }
    // Interleaved stereo, two 32-bit samples per frame.
    auto* buffer = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * 2 * kDriverBlockFrames));
    if (buffer == nullptr) {
        std::fprintf(stderr, "Error: out of memory.\n");
        wav_reader_close(&reader);
        return 1;
    }
    HdcdScanner scanner;
    hdcd_scanner_init(&scanner, reader.sample_rate, reader.valid_bits);

    if (!quiet) {
        print_banner();
        std::printf("\nInput: %u Hz, PCM%u", static_cast<unsigned>(reader.sample_rate),
                    static_cast<unsigned>(reader.valid_bits));
        if (reader.container_bits != reader.valid_bits) {
            std::printf("-in-%u", static_cast<unsigned>(reader.container_bits));
        }
        std::printf(", stereo %s\n", reader.is_rf64 ? "RF64" : "WAV");
        std::puts("\nScanning...");
        std::fflush(stdout);
    }

    const std::uint64_t total = wav_reader_frame_total(&reader);
    std::uint64_t done = 0;
    for (;;) {
        // A read of 0 frames still reaches the scanner and then ends the loop.
        const int got = wav_reader_read_frames(&reader, buffer, kDriverBlockFrames);
        hdcd_scan_block(&scanner, buffer, got);
        done += static_cast<std::uint64_t>(got);
        if (!quiet) {
            print_progress(done, total);
        }
        // Any short read ends the scan, whether from end of data or a read error; read_failed
        // tells them apart below.
        if (got < kDriverBlockFrames) {
            break;
        }
    }
    if (!quiet) {
        std::fputs("\n", stderr);
    }
    // Saved because the reader is closed before the flag is checked.
    const int read_failed = reader.read_failed;
    wav_reader_close(&reader);
    std::free(buffer);
    if (read_failed) {
        std::fprintf(stderr, "Error while reading WAV input.\n");
        return 1;
    }

    HdcdSummary summary;
    hdcd_scanner_summary(&scanner, &summary);
    if (!quiet) {
        print_hdcd_report(&summary);
    }
    return summary.detected ? 0 : 2;
}

}  // namespace tq::hdcd

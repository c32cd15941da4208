/*
 * Compares the PCM samples of two WAVE files and prints a report. `compare_pcm_files` opens both
 * readers and closes them, and `compare_open_files` first requires equal rate, channels, valid
 * bits and frame totals. It then reads both files in lockstep blocks, tracking the first mismatch,
 * the count of mismatches, and the largest absolute difference. The return value is 0 when the
 * samples are identical, 3 when they differ, and 1 on any open, format, read or allocation
 * failure.
 */
#include "hdcd/tools/compare_pcm.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "hdcd/drivers/driver_block.h"
#include "hdcd/wav/wav_reader.h"

namespace tq::hdcd {

namespace {

// Zero-initialised where used. The first_* fields are written only at the first mismatch.
struct Mismatches {
    std::uint64_t count;
    std::uint64_t first_frame;
    unsigned first_channel;
    std::int32_t first_a;
    std::int32_t first_b;
    std::uint32_t max_delta;
};

int compare_open_files(WavReader* a, WavReader* b) {
    if (a->sample_rate != b->sample_rate || a->channels != b->channels || a->valid_bits != b->valid_bits ||
        wav_reader_frame_total(a) != wav_reader_frame_total(b)) {
        std::fprintf(stderr, "PCM formats/frame counts differ.\n");
        return 1;
    }
    std::vector<std::int32_t> block_a;
    std::vector<std::int32_t> block_b;
    try {
        // Each block holds kDriverBlockFrames frames at two interleaved samples per frame.
        // Allocation failure is reported rather than thrown.
        block_a.resize(2 * static_cast<std::size_t>(kDriverBlockFrames));
        block_b.resize(2 * static_cast<std::size_t>(kDriverBlockFrames));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Out of memory.\n");
        return 1;
    }

    Mismatches found{};
    std::uint64_t frames = 0;
    for (;;) {
        const int got_a = wav_reader_read_frames(a, block_a.data(), kDriverBlockFrames);
        const int got_b = wav_reader_read_frames(b, block_b.data(), kDriverBlockFrames);
        // Both reads run before this check, so a failure on either side stops the compare.
        if (a->read_failed || b->read_failed) {
            std::fprintf(stderr, "Error while reading WAV input.\n");
            return 1;
        }
        // Equal frame totals were checked up front, so a different block length here means the
        // readers diverged mid-file.
        if (got_a != got_b) {
            std::fprintf(stderr, "PCM frame counts differ while reading.\n");
            return 1;
        }
        for (int i = 0; i < 2 * got_a; ++i) {
            const std::int32_t va = block_a[static_cast<std::size_t>(i)];
            const std::int32_t vb = block_b[static_cast<std::size_t>(i)];
            if (va == vb) {
                continue;
            }
            if (found.count == 0) {
                // The frame index is the running total plus i / 2, and the channel is i % 2.
                found.first_frame = frames + static_cast<std::uint64_t>(i / 2);
                found.first_channel = static_cast<unsigned>(i % 2);
                found.first_a = va;
                found.first_b = vb;
            }
            found.count += 1;
            // The difference is taken in 64 bits: 2147483647 against -2147483648 gives 4294967295,
            // which still fits the 32-bit maximum.
            const std::int64_t diff = static_cast<std::int64_t>(va) - vb;
            const std::uint64_t magnitude = static_cast<std::uint64_t>(diff < 0 ? -diff : diff);
            const std::uint32_t delta = magnitude > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(magnitude);
            if (delta > found.max_delta) {
                found.max_delta = delta;
            }
        }
        frames += static_cast<std::uint64_t>(got_a);
        // A short block marks the end of both files.
        if (got_a < kDriverBlockFrames) {
            break;
        }
    }

    // Identical inputs print only the frame count and return 0. Otherwise the first mismatch and
    // the maximum delta are printed and 3 is returned.
    std::printf("PCM compare\n");
    std::printf("Frames: %llu\n", static_cast<unsigned long long>(frames));
    if (found.count == 0) {
        std::puts("Result: IDENTICAL");
        return 0;
    }
    std::printf("Result: DIFFERENT\n");
    std::printf("Mismatched samples: %llu\n", static_cast<unsigned long long>(found.count));
    std::printf("First mismatch: frame %llu, channel %u\n", static_cast<unsigned long long>(found.first_frame),
                found.first_channel);
    std::printf("  A: %d\n", found.first_a);
    std::printf("  B: %d\n", found.first_b);
    std::printf("Maximum absolute sample delta: %u\n", found.max_delta);
    return 3;
}

}  // namespace

int compare_pcm_files(const char* a, const char* b) {
    WavReader reader_a;
    WavReader reader_b;
    char err[256] = "";
    if (!wav_reader_open(&reader_a, a, err, sizeof err)) {
        std::fprintf(stderr, "Error opening A: %s\n", err);
        return 1;
    }
    if (!wav_reader_open(&reader_b, b, err, sizeof err)) {
        std::fprintf(stderr, "Error opening B: %s\n", err);
        // Reader A is already open, so it is closed before returning.
        wav_reader_close(&reader_a);
        return 1;
    }
    const int result = compare_open_files(&reader_a, &reader_b);
    wav_reader_close(&reader_a);
    wav_reader_close(&reader_b);
    return result;
}

}  // namespace tq::hdcd

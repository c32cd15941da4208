/*
 * Tests the sync search and the loader directly, and, through the built program, the memory
 * refusal and the --scan report. Inputs are made by placing a sync's first bytes at an offset
 * among zero bytes, and WAVE files by assembling chunks by hand. Each case checks either the
 * loaded fields or the exact std::runtime_error message, with files written into temporary
 * directories.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dtswav/input/dts_sync.h"
#include "dtswav/input/input_loader.h"
#include "dtswav/tests/dts_carrier_fixture.h"
#include "platform/memory_budget.h"
#include "testing/expect_throw.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace tq::dtswav {
namespace {

using namespace tq::testing;
using dtswav::testing::Bytes;

// The first bytes of a sync in each packing, with the byte the 14-bit tests look at kept below 0x10.
const Bytes kSyncs[] = {
    {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C},
    {0xFE, 0x7F, 0x01, 0x80, 0x3C, 0xFC},
    {0x1F, 0xFF, 0xE8, 0x00, 0x07, 0xF0},
    {0xFF, 0x1F, 0x00, 0xE8, 0xF0, 0x07},
};

// Zero bytes match no packing's first byte, so the placed sync is the only possible match; with
// the default tail, a six-byte sync at offset 7 gives a 23-byte buffer.
Bytes at_offset(const Bytes& sync, std::size_t offset, std::size_t tail = 10) {
    Bytes out(offset + sync.size() + tail, 0x00);
    std::copy(sync.begin(), sync.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
    return out;
}

// Each of the four packings is found at an even and an odd offset, then the 14-bit next-word rule,
// the six-byte window and packing_name's fallback are checked.
TEST(DtsSync, PackingsOffsetsAndTheirLimits) {
    for (int packing = 1; packing <= 4; ++packing) {
        for (std::size_t offset : {0u, 7u}) {
            const Bytes b = at_offset(kSyncs[packing - 1], offset);
            // Starts at 99, so a call that left *offset untouched would fail the comparison with
            // the offset.
            std::uint32_t found = 99;
            EXPECT_EQ(find_dts_sync(b.data(), b.size(), &found), packing) << packing << " at " << offset;
            EXPECT_EQ(found, offset);
        }
    }
    // A 14-bit sync whose next word is too large is no sync.
    const Bytes be14 = {0x1F, 0xFF, 0xE8, 0x00, 0x10, 0xF0};
    // In the little-endian form the checked byte is the sixth, here 0x10, one above the largest
    // allowed.
    const Bytes le14 = {0xFF, 0x1F, 0x00, 0xE8, 0xF0, 0x10};
    EXPECT_EQ(find_dts_sync(be14.data(), be14.size(), nullptr), 0);
    EXPECT_EQ(find_dts_sync(le14.data(), le14.size(), nullptr), 0);
    // Six bytes are needed at a position: a sync in the last five is not found.
    const Bytes tail = {0x00, 0x00, 0x7F, 0xFE, 0x80, 0x01, 0x00};
    // The sync begins at position 2 of 7 bytes; only positions 0 and 1 have six bytes after them,
    // so it is never tested.
    EXPECT_EQ(find_dts_sync(tail.data(), tail.size(), nullptr), 0);
    EXPECT_EQ(find_dts_sync(tail.data(), 8 - 1, nullptr), 0);
    // Codes outside 1 to 4 fall to the default branch.
    EXPECT_STREQ(packing_name(0), "unknown");
    EXPECT_STREQ(packing_name(5), "unknown");
}

// A 16-byte fmt body of tag, 2 channels, 44100 Hz, byte rate 176400 (44100 × 2 × 2), block align 4
// and 16 bits; the loader reads only the tag, channels, rate and bits.
Bytes fmt_chunk(std::uint16_t format_tag) {
    Bytes fmt;
    put_u16le(fmt, format_tag);
    put_u16le(fmt, 2);
    put_u32le(fmt, 44100);
    put_u32le(fmt, 176400);
    put_u16le(fmt, 4);
    put_u16le(fmt, 16);
    return riff_chunk("fmt ", fmt);
}

// The stated form size is the body length; the loader never reads that field and walks chunks from
// byte 12 instead.
Bytes riff(const std::vector<Bytes>& chunks, const char* form = "RIFF") {
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes file(form, form + 4);
    put_u32le(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

TEST(LoadDtsInput, WaveCarriers) {
    // A 16-bit little-endian sync at offset 4 with 20 zero bytes after it: 30 bytes in all.
    const Bytes payload = at_offset(kSyncs[1], 4, 20);
    Bytes oversized = riff({fmt_chunk(1), riff_chunk("data", payload)});
    // The payload ends the file, so the data size field is the four bytes just before it; a low
    // byte of 0xFF states 255 bytes where 30 follow, and the loader clamps the chunk to those 30.
    oversized[oversized.size() - payload.size() - 4] = 0xFF;  // the data size's low byte: 255 > what follows
    Bytes rf64 = riff({fmt_chunk(0xFFFE), riff_chunk("data", payload)}, "RF64");
    // These bytes lie past the data chunk, which ends the walk, so the payload is still the 30
    // bytes stated.
    put_u32le(rf64, 0);  // a trailing partial header is ignored
    struct Case {
        const char* name;
        Bytes file;
        const char* error;  // nullptr: loads, with the payload above
    } cases[] = {
        {"PCM", riff({fmt_chunk(1), riff_chunk("data", payload)}), nullptr},
        {"LIST before data", riff({fmt_chunk(1), riff_chunk("LIST", Bytes(7, 'x')), riff_chunk("data", payload)}), nullptr},
        {"oversized data length", oversized, nullptr},
        {"RF64 extensible", rf64, nullptr},
        {"float format tag 3", riff({fmt_chunk(3), riff_chunk("data", payload)}), "WAV carrier is not PCM/Extensible PCM"},
        {"data before fmt", riff({riff_chunk("data", payload), fmt_chunk(1)}), "invalid or unsupported WAV/RF64 file"},
        {"12-byte RIFF", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "invalid or unsupported WAV/RF64 file"},
        {"no data chunk", riff({fmt_chunk(1)}), "invalid or unsupported WAV/RF64 file"},
        {"empty data", riff({fmt_chunk(1), riff_chunk("data", {})}), "input contains no audio data"},
        {"silence", riff({fmt_chunk(1), riff_chunk("data", Bytes(4000, 0))}), "no valid DTS sync word was detected"},
    };
    // Each case gets its own directory, and the one-argument load uses the platform memory budget.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file_bytes(dir.file("in.wav"), c.file);
        if (c.error != nullptr) {
            expect_throw_message<std::runtime_error>([&] { load_dts_input(dir.file("in.wav")); }, c.error);
            continue;
        }
        const DtsInput input = load_dts_input(dir.file("in.wav"));
        EXPECT_TRUE(input.is_wav_carrier);
        EXPECT_FALSE(input.is_raw);
        EXPECT_EQ(input.payload, payload);
        EXPECT_EQ(input.packing, kPacking16BitLittleEndian);
        // The offset is counted in the payload, not in the file, since the carrier's headers are
        // cut off.
        EXPECT_EQ(input.sync_offset, 4u);
        // These three values come from fmt_chunk's fields.
        EXPECT_EQ(input.sample_rate, 44100u);
        EXPECT_EQ(input.bits_per_sample, 16);
        EXPECT_EQ(input.channels, 2);
    }
}

TEST(LoadDtsInput, RawFilesAndTheSearchWindow) {
    TempDir dir;
    write_file_bytes(dir.file("a.dts"), at_offset(kSyncs[0], 0));
    const DtsInput raw = load_dts_input(dir.file("a.dts"));
    EXPECT_TRUE(raw.is_raw);
    EXPECT_FALSE(raw.is_wav_carrier);
    EXPECT_EQ(raw.packing, kPacking16BitBigEndian);
    EXPECT_EQ(raw.sync_offset, 0u);
    // Raw input leaves the fmt fields at their zero defaults.
    EXPECT_EQ(raw.sample_rate, 0u);

    // The last position of the 1 MiB window that still has six bytes in it, and the first beyond.
    write_file_bytes(dir.file("edge.dts"), at_offset(kSyncs[0], kSyncSearchWindow - 6));
    // At window - 6 the sync's six bytes end exactly on the window's last byte, the last position
    // searched.
    EXPECT_EQ(load_dts_input(dir.file("edge.dts")).sync_offset, kSyncSearchWindow - 6);
    // At window - 5 the sixth byte lies past the window, so the sync is missed even though the
    // file holds it.
    write_file_bytes(dir.file("far.dts"), at_offset(kSyncs[0], kSyncSearchWindow - 5));
    expect_throw_message<std::runtime_error>([&] { load_dts_input(dir.file("far.dts")); },
                                             "no valid DTS sync word was detected");
    write_file_bytes(dir.file("empty.dts"), {});
    expect_throw_message<std::runtime_error>([&] { load_dts_input(dir.file("empty.dts")); },
                                             "input contains no audio data");
    expect_throw_message<std::runtime_error>([&] { load_dts_input(dir.file("missing.dts")); },
                                             "unable to open input file");
    // A directory is refused by the is_directory check with the same message as a missing file.
    expect_throw_message<std::runtime_error>([&] { load_dts_input(dir.path()); }, "unable to open input file");
}

// The whole input is held in memory: its size, times the copies of the
// stream the operation holds, is checked against the budget before a byte is
// read. A budget one byte short refuses; the exact need loads.
TEST(LoadDtsInput, InputPastTheMemoryBudgetIsRefusedBeforeItIsRead) {
    TempDir dir;
    const Bytes raw = at_offset(kSyncs[0], 100);
    write_file_bytes(dir.file("a.dts"), raw);
    write_file_bytes(dir.file("a.wav"), dtswav::testing::wrap_in_wav(raw, 3));
    for (const std::string name : {"a.dts", "a.wav"}) {
        SCOPED_TRACE(name);
        // The need is computed from the file's size on disk, carrier headers included, not from
        // the payload.
        const std::uint64_t size = file_size(dir.file(name));
        for (const unsigned copies : {1u, 2u}) {
            const std::uint64_t needed = size * copies;
            // The check refuses only when the need exceeds the budget, so a budget equal to it
            // loads.
            EXPECT_NO_THROW(load_dts_input(dir.file(name), needed, copies));
            expect_throw_message<std::runtime_error>(
                [&] { load_dts_input(dir.file(name), needed - 1, copies); },
                "input does not fit in memory (" + std::to_string(needed) + " bytes needed, " +
                    std::to_string(needed - 1) + " bytes available)");
        }
    }
}

// Through the program: a sparse file of twice the memory the system can give
// (plus 1 GiB) is refused at once, before anything is read or written, for
// --scan and for an extraction (which would hold the stream twice).
TEST(LoadDtsInput, TheProgramRefusesAnInputLargerThanMemory) {
    TempDir dir;
    // Twice the available memory plus 1 GiB is past the budget for one copy or two.
    const std::uint64_t size = 2 * tq::platform::available_memory_bytes() + (std::uint64_t{1} << 30);
    const std::string path = dir.file("huge.dts");
    write_file_bytes(path, at_offset(kSyncs[0], 0));
    // truncate extends the file without writing its bytes; a file system that cannot do this skips
    // the test.
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
        GTEST_SKIP() << "the test folder's file system cannot hold a sparse file of " << size << " bytes";
    }
    for (const unsigned copies : {1u, 2u}) {
        SCOPED_TRACE(copies);
        std::vector<std::string> argv = {TQ_DTSWAV_EXE, "--quiet", path};
        // One copy is checked with --scan; an output path makes an extraction, whose message is
        // expected to state twice the size.
        if (copies == 1) {
            argv.insert(argv.begin() + 1, "--scan");
        } else {
            argv.push_back(dir.file("out.dts"));
        }
        const ProcessResult r = run_process(argv);
        EXPECT_EQ(r.exit_code, 2);
        const std::string expected = "Error: input does not fit in memory (" + std::to_string(size * copies) +
                                     " bytes needed, ";
        // Only the prefix is compared, as the bytes available differ from one machine to the next.
        EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r.err;
        EXPECT_EQ(r.out, "");
        // The refusal comes before any output file is created.
        EXPECT_FALSE(file_exists(dir.file("out.dts")));
    }
}

// --scan through the program: each packing at an even and an odd offset.
TEST(Scan, ReportsPackingAndFirstSync) {
    TempDir dir;
    const char* names[] = {"16-bit big-endian", "16-bit little-endian", "14-bit big-endian", "14-bit little-endian"};
    for (int packing = 1; packing <= 4; ++packing) {
        // Offsets 2 and 5 give an even and an odd position for each packing.
        for (std::size_t offset : {2u, 5u}) {
            write_file_bytes(dir.file("in.dts"), at_offset(kSyncs[packing - 1], offset));
            const ProcessResult r = run_process({TQ_DTSWAV_EXE, "--scan", dir.file("in.dts")});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_NE(r.out.find("Input: raw DTS elementary stream\nDTS detected: Yes\nPacking: " +
                                 std::string(names[packing - 1]) + "\nFirst sync: byte " + std::to_string(offset) +
                                 "\n"),
                      std::string::npos)
                << r.out;
        }
    }
    // A carrier, with an output argument that --scan ignores.
    write_file_bytes(dir.file("in.wav"), dtswav::testing::wrap_in_wav(at_offset(kSyncs[1], 0), 3));
    // The options may follow the paths; with --scan the second path is never written.
    ProcessResult r = run_process({TQ_DTSWAV_EXE, dir.file("in.wav"), dir.file("ignored.xyz"), "--scan"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Input: DTS-in-WAV carrier, 44100 Hz, 16-bit, 2 ch\nDTS detected: Yes\nPacking: 16-bit "
                         "little-endian\nFirst sync: byte 3\n"),
              std::string::npos)
        << r.out;
    // --scan reports the input and stops without converting.
    EXPECT_EQ(r.out.find("Conversion complete"), std::string::npos);
    EXPECT_FALSE(file_exists(dir.file("ignored.xyz")));

    // Five bytes hold the four-byte big-endian sync, but a position needs six bytes, so none is
    // found.
    write_file_bytes(dir.file("five.dts"), {0x7F, 0xFE, 0x80, 0x01, 0xFC});
    r = run_process({TQ_DTSWAV_EXE, "--scan", dir.file("five.dts")});
    // Exit code 2 is what the program returns for these errors, with the message and a warning
    // line on stderr.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "Error: no valid DTS sync word was detected\nNo output file should be trusted if conversion was "
              "interrupted.\n");
}

}  // namespace
}  // namespace tq::dtswav

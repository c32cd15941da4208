/*
 * Turns a parsed DTS input into a raw .dts file. write_raw_dts checks that the output may be
 * replaced, then extract_dts_payload picks a path by packing. For 16-bit, the bytes from the sync
 * offset are copied, with little-endian byte pairs swapped. For 14-bit, extract_dts_14bit runs the
 * parser and appends each frame after checking it starts with the input's own sync. A 16-bit
 * stream must then show at least one complete frame in the frame walk, and WAVE carriers get their
 * trailing padding cut; 14-bit carriers are only reported. The bytes are written through a
 * StagedOutput descriptor and committed last.
 */
#include "dtswav/extract/raw_extraction.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "dtswav/extract/carrier_trim.h"
#include "dtswav/ffmpeg/dts_frame_parser.h"
#include "dtswav/input/dts_sync.h"
#include "dtswav/output/staged_output.h"
#include "dtswav/output/write_failure.h"
#include "platform/descriptor_stream.h"

namespace tq::dtswav {

namespace {

void require_sync_inside_payload(const DtsInput& input) {
    // Every path reads the payload from sync_offset, so an offset at or past the end would give an
    // empty or out-of-range start.
    if (input.sync_offset >= input.payload.size()) throw std::runtime_error("invalid DTS sync offset");
}

bool is_14bit(int packing) { return packing == kPacking14BitBigEndian || packing == kPacking14BitLittleEndian; }

// Cuts the carrier's padding after the last complete frame of a 16-bit stream
// (`walk` is its frame walk) and reports it; gaps between frames are kept and
// reported.
void trim_16bit_carrier(std::vector<std::uint8_t>& stream, const CarrierFrameWalk& walk, bool quiet) {
    // walk.end never exceeds the stream size, so this cannot underflow. For example, 316 bytes of
    // frames followed by 2352 zero bytes gives removed = 2352.
    const std::size_t removed = stream.size() - walk.end;
    // With nothing to cut and no gaps there is nothing to report, so a clean stream prints no
    // frame count from here.
    if (removed == 0 && walk.gap_bytes == 0) return;
    // Only the tail is cut; gap bytes stay in place between the frames.
    stream.resize(walk.end);
    if (quiet) return;
    std::cout << "DTS frames: " << walk.frames << "\n";
    if (walk.gap_bytes > 0) {
        std::cout << "Bytes between DTS frames kept (no frame sync): " << walk.gap_bytes << " bytes\n";
    }
    if (removed > 0) std::cout << "Carrier padding removed: " << removed << " bytes\n";
}

void report_14bit_carrier(const DtsInput& input, std::size_t extracted, std::uint64_t frames, bool quiet) {
    if (quiet) return;
    std::cout << "DTS frames: " << frames << "\n";
    std::cout << "14-bit DTS extracted without repacking (" << packing_name(input.packing) << ")\n";
    // The parser may deliver fewer bytes than follow the sync, and that difference is only
    // reported. For example, 10000 bytes after the sync with 9800 extracted reports a 200-byte
    // tail.
    const std::size_t after_sync = input.payload.size() - input.sync_offset;
    if (extracted < after_sync) std::cout << "Carrier tail ignored: " << after_sync - extracted << " bytes\n";
}

void write_whole_file(int fd, const std::vector<std::uint8_t>& bytes) {
    platform::DescriptorStream out;
    out.open(fd);
    if (!out.is_open()) throw_with_reason("unable to create output file", out.error_number());
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream state is checked after close, so the check covers the close as well as the write;
    // error_number supplies the reason.
    if (!out) throw_with_reason("error writing DTS output", out.error_number());
}

}  // namespace

std::vector<std::uint8_t> extract_dts_14bit(const DtsInput& input, std::uint64_t* frames,
                                            std::uint64_t* parsed_bytes) {
    // The check is repeated here because extract_dts_14bit can also be called directly.
    require_sync_inside_payload(input);
    if (!is_14bit(input.packing)) {
        throw std::runtime_error("internal error: 14-bit extractor used for non-14-bit DTS");
    }
    std::vector<std::uint8_t> stream;
    std::uint64_t count = 0;
    const DtsParserMessages messages = {"unable to initialise DTS parser for 14-bit extraction",
                                        "DTS parser error during 14-bit extraction",
                                        "DTS parser flush error during 14-bit extraction"};
    // The parser sees only the bytes from the sync onward, so anything before the sync never
    // reaches the output.
    parse_dts_frames(input.payload.data() + input.sync_offset, input.payload.size() - input.sync_offset, messages,
                     [&](const std::uint8_t* bytes, int size, int, bool) {
                         std::uint32_t offset = 0;
                         // The sync search covers at most the first 64 bytes of each packet and
                         // must find the input's own packing at offset 0. A packet that starts
                         // mid-frame, or with another packing, aborts the extraction.
                         const std::size_t head = std::min(static_cast<std::size_t>(size), std::size_t{64});
                         if (find_dts_sync(bytes, head, &offset) != input.packing || offset != 0) {
                             throw std::runtime_error(
                                 "DTS parser returned a packet that does not begin with the expected 14-bit sync word");
                         }
                         stream.insert(stream.end(), bytes, bytes + size);
                         ++count;
                     });
    // An empty result and a single frame are both refused, and the counts are written out only
    // after these checks pass.
    if (stream.empty()) throw std::runtime_error("14-bit DTS stream contained no complete parser-delimited frames");
    if (count < 2) throw std::runtime_error("implausibly short 14-bit DTS extraction (fewer than 2 frames)");
    if (frames != nullptr) *frames = count;
    if (parsed_bytes != nullptr) *parsed_bytes = stream.size();
    return stream;
}

std::vector<std::uint8_t> extract_dts_payload(const DtsInput& input, std::uint64_t* frames,
                                              std::uint64_t* parsed_bytes) {
    require_sync_inside_payload(input);
    // The 14-bit path fills frames and parsed_bytes; the 16-bit path below leaves them untouched.
    if (is_14bit(input.packing)) return extract_dts_14bit(input, frames, parsed_bytes);
    if (input.packing != kPacking16BitBigEndian && input.packing != kPacking16BitLittleEndian) {
        throw std::runtime_error("unsupported DTS packing");
    }
    std::vector<std::uint8_t> stream(input.payload.begin() + input.sync_offset, input.payload.end());
    if (input.packing == kPacking16BitLittleEndian) {
        // Swaps each byte pair to big-endian order; an odd last byte stays as it is. For example,
        // a 5-byte stream swaps bytes 0-1 and 2-3 only.
        for (std::size_t i = 0; i + 1 < stream.size(); i += 2) std::swap(stream[i], stream[i + 1]);
    }
    return stream;
}

void write_raw_dts(const std::filesystem::path& output, const DtsInput& input, bool overwrite, bool quiet) {
    // This is checked before any extraction, so a refused output costs no parsing.
    check_output_replaceable(output, overwrite);
    std::uint64_t frames = 0;
    std::uint64_t parsed_bytes = 0;
    // Only the 14-bit path sets frames and parsed_bytes; the 16-bit branch counts its frames with
    // its own walk.
    std::vector<std::uint8_t> stream = extract_dts_payload(input, &frames, &parsed_bytes);
    if (is_14bit(input.packing)) {
        if (input.is_wav_carrier) report_14bit_carrier(input, stream.size(), frames, quiet);
    } else {
        // A sync word alone is no stream: without one whole frame there is
        // nothing a decoder could play (the decode and mux paths refuse it too).
        const CarrierFrameWalk walk = walk_carrier_frames(stream);
        if (walk.frames == 0) throw std::runtime_error("DTS stream contained no complete frames");
        // Only WAVE carriers are trimmed; a stream from elsewhere is written with whatever
        // trailing bytes it has.
        if (input.is_wav_carrier) trim_16bit_carrier(stream, walk, quiet);
    }
    // The bytes go to the staged output's descriptor, and a throw from write_whole_file skips
    // commit.
    StagedOutput staged(output, overwrite);
    staged.open_or_throw("unable to create output file");
    write_whole_file(staged.descriptor(), stream);
    staged.commit();
}

}  // namespace tq::dtswav

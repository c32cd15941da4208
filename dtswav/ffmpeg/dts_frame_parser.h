// Cutting a stored DTS payload into frames with FFmpeg's DTS parser, in
// whatever packing it is stored (the parser understands all four).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tq::dtswav {

// The messages of one caller, so that each operation reports in its own words.
struct DtsParserMessages {
    const char* init_failed;   // av_parser_init for DTS returned null
    const char* parse_failed;  // av_parser_parse2 returned a negative value while parsing
    const char* flush_failed;  // ... while flushing
};

// One parser-delimited frame: its bytes, the parser's duration in samples
// (0 or below when the parser gave none), and whether it came from flushing
// the parser at the end of the input: such a frame holds whatever followed the
// last sync, which may be a frame cut short. The bytes are valid during the
// call only and are followed by at least 64 readable bytes.
using DtsFrameSink = std::function<void(const std::uint8_t* bytes, int size, int duration, bool at_end)>;

// Parses `size` bytes (which need no padding of their own: only their last
// few kilobytes are copied, with zero bytes after them; the parser reads the
// rest in place) and hands every frame to `sink`, then
// flushes the parser for the last frame. The checks come in this order: the
// parser ("init_failed"), the DTS decoder ("FFmpeg DTS decoder is
// unavailable"), its context ("unable to allocate DTS parser context").
// Payloads beyond what one parser call takes (an int) are fed in chunks;
// parsing stops early when a call consumes nothing and yields no frame.
// The most bytes handed to one parser call: well inside its int length.
inline constexpr std::size_t kParserChunk = std::size_t{1} << 30;

void parse_dts_frames(const std::uint8_t* data, std::size_t size, const DtsParserMessages& messages,
                      const DtsFrameSink& sink, std::size_t chunk = kParserChunk);

}  // namespace tq::dtswav

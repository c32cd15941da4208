// The FLAC VORBIS_COMMENT block this program writes: the vendor string, the
// non-empty tags in a fixed order, ENCODER last. Lengths are little-endian
// (Vorbis comment format); the block header's length is 24-bit big-endian
// (FLAC metadata block header).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dtswav/driver/tag_set.h"

namespace tq::dtswav {

inline constexpr std::uint32_t kFlacMaxBlockLength = 0xFFFFFF;

// Appends key + "=" + value when the value is not empty.
void add_vorbis_comment(std::vector<std::string>& comments, const char* key, const std::string& value);

// TITLE, ARTIST, ALBUM, ALBUMARTIST, GENRE, DATE, TRACKNUMBER, TRACKTOTAL,
// DISCNUMBER, DISCTOTAL, COMMENT, COMPOSER, COPYRIGHT (each when set), then
// ENCODER=TQ-DTS-WAV 1.0.1.0. Values are the bytes the command line gave.
std::vector<std::string> build_vorbis_comments(const TagSet& tags);

void append_le32(std::vector<std::uint8_t>& out, std::uint32_t v);

// The whole block, header included, marked as the last metadata block.
// Throws "FLAC metadata is too large" when the body exceeds 0xFFFFFF bytes.
std::vector<std::uint8_t> flac_vorbis_comment_block(const TagSet& tags);

// Writes flac_vorbis_comment_block; a short write throws
// "error writing FLAC Vorbis comments".
void write_flac_vorbis_comment_block(std::FILE* file, const TagSet& tags);

}  // namespace tq::dtswav

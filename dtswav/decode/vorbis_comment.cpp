/*
 * Builds the FLAC VORBIS_COMMENT metadata block from the command-line tags. build_vorbis_comments
 * turns each non-empty TagSet member into a KEY=value string in kTagKeys order, then adds ENCODER.
 * flac_vorbis_comment_block then frames the result behind a 4-byte header: the vendor string, the
 * comment count, and each comment, every length as a 32-bit little-endian prefix.
 * write_flac_vorbis_comment_block writes the finished block to an open file.
 */
#include "dtswav/decode/vorbis_comment.h"

#include <cstring>
#include <stdexcept>

#include "dtswav/program_info.h"

namespace tq::dtswav {

void add_vorbis_comment(std::vector<std::string>& comments, const char* key, const std::string& value) {
    // An unset tag yields no entry at all, never a bare "KEY=".
    if (value.empty()) return;
    comments.push_back(std::string(key) + "=" + value);
}

namespace {

// Pairs a comment key with a pointer to the TagSet member it reads, so one loop covers every tag
// in table order.
struct TagKey {
    const char* key;
    std::string TagSet::*field;
};

// The order the comments are written in.
constexpr TagKey kTagKeys[] = {
    {"TITLE", &TagSet::title},         {"ARTIST", &TagSet::artist},         {"ALBUM", &TagSet::album},
    {"ALBUMARTIST", &TagSet::album_artist}, {"GENRE", &TagSet::genre},      {"DATE", &TagSet::date},
    {"TRACKNUMBER", &TagSet::track},   {"TRACKTOTAL", &TagSet::tracktotal}, {"DISCNUMBER", &TagSet::disc},
    {"DISCTOTAL", &TagSet::disctotal}, {"COMMENT", &TagSet::comment},       {"COMPOSER", &TagSet::composer},
    {"COPYRIGHT", &TagSet::copyright},
};

}  // namespace

std::vector<std::string> build_vorbis_comments(const TagSet& tags) {
    std::vector<std::string> comments;
    for (const TagKey& tag : kTagKeys) add_vorbis_comment(comments, tag.key, tags.*tag.field);
    add_vorbis_comment(comments, "ENCODER", kEncoderTag);
    return comments;
}

// Writes the low byte first: 0x01020304 becomes 04 03 02 01.
void append_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

namespace {

void append_string(std::vector<std::uint8_t>& out, const std::string& text) {
    // A length that does not fit the 32-bit prefix cannot be encoded.
    if (text.size() > 0xFFFFFFFFu) throw std::runtime_error("FLAC metadata is too large");
    append_le32(out, static_cast<std::uint32_t>(text.size()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    out.insert(out.end(), bytes, bytes + text.size());
}

}  // namespace

std::vector<std::uint8_t> flac_vorbis_comment_block(const TagSet& tags) {
    const std::vector<std::string> comments = build_vorbis_comments(tags);
    // Precomputes the final length so that reserve allocates once. It counts 4 header bytes, the
    // vendor string with its 4-byte length, the 4-byte count, and then 4 plus the length for each
    // comment.
    std::size_t size = 4 + 4 + std::strlen(kBanner) + 4;
    for (const std::string& comment : comments) size += 4 + comment.size();
    std::vector<std::uint8_t> block(4);  // header, filled in below
    block.reserve(size);
    append_string(block, kBanner);
    append_le32(block, static_cast<std::uint32_t>(comments.size()));
    for (const std::string& comment : comments) append_string(block, comment);
    // The FLAC length field counts only the bytes after the 4-byte header.
    const std::size_t body = block.size() - 4;
    if (body > kFlacMaxBlockLength) throw std::runtime_error("FLAC metadata is too large");
    block[0] = 0x84;  // last metadata block, type 4 (VORBIS_COMMENT)
    // The 24-bit length is big-endian, unlike the body's lengths: a body of 300 bytes (0x00012C)
    // gives 00 01 2C.
    block[1] = static_cast<std::uint8_t>(body >> 16);
    block[2] = static_cast<std::uint8_t>(body >> 8);
    block[3] = static_cast<std::uint8_t>(body);
    return block;
}

void write_flac_vorbis_comment_block(std::FILE* file, const TagSet& tags) {
    const std::vector<std::uint8_t> block = flac_vorbis_comment_block(tags);
    // fwrite returning fewer bytes than requested counts as a failure.
    if (std::fwrite(block.data(), 1, block.size(), file) != block.size())
        throw std::runtime_error("error writing FLAC Vorbis comments");
}

}  // namespace tq::dtswav

// The M4A output: ftyp, then one mdat holding every ALAC packet as it is
// produced, then moov with the sample tables, written by finalize().
//
// Only the packets' sizes and frame counts stay in memory (8 bytes per
// packet); the cover art is held whole (at most kMaxArtworkBytes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alac/audio_format.h"
#include "alac/m4a/itunes_metadata.h"
#include "alac/m4a/mp4_boxes.h"
#include "alac/m4a/output_file.h"
#include "alac/m4a/tag_set.h"
#include "platform/staged_output.h"

namespace tq {

inline constexpr std::uint64_t kMaxArtworkBytes = 64ull * 1024 * 1024;
inline constexpr std::uint32_t kArtworkTypeJpeg = kItunesTypeJpeg;  // iTunes data types of a cover
inline constexpr std::uint32_t kArtworkTypePng = kItunesTypePng;

// The media data of the one mdat box: a 32-bit size, its 8 header bytes included.
inline constexpr std::uint64_t kMaxMdatBytes = 0xFFFFFFFFull;

// Largest sample rate the file can carry: the mdhd time scale is the rate,
// and readers take the time scale as a positive 32-bit signed number.
inline constexpr std::uint32_t kMaxM4aSampleRate = 0x7FFFFFFFu;

// Checks, before any output exists, that the input fits this file layout: a
// sample rate the time scale can hold, and (when the input's length is known:
// format.frames_present) media data that fits the 32-bit mdat even if no
// packet compresses, and more than one frame (see finalize). False with the
// reason in `error`.
bool m4a_can_hold(const AudioFormat& format, std::string& error);

class M4aWriter {
public:
    // Refuses anything already at `path` (a dangling link included) unless
    // `overwrite`; loads the cover named by tags.artwork (JPEG or PNG, by its
    // extension); only then creates the file and writes ftyp and the mdat
    // header (36 bytes) into a temporary file beside it. Every failure
    // leaves the path alone.
    bool open(const std::string& path, const AudioFormat& format, const TagSet& tags, bool overwrite,
              std::string& error);

    // Appends one packet to the media data and records its size and frames.
    bool write_packet(const AlacPacket& packet, std::string& error);

    // Patches the mdat size, appends moov (with the cookie in the sample entry
    // and, after trak, the udta of the tags and the cover loaded at open) and
    // closes the file, every step checked, then moves it over the path. A
    // file of a single one-frame packet is refused (common readers cannot
    // decode it). A second call does nothing.
    bool finalize(const std::vector<std::uint8_t>& magic_cookie, std::string& error);

    const std::vector<std::uint8_t>& artwork() const { return artwork_; }
    std::uint32_t artwork_type() const { return artwork_type_; }

private:
    bool load_artwork(std::string& error);

    std::string path_;
    OutputFile stream_;
    // The temporary file beside path_ that stream_ writes, moved over path_
    // by finalize(); removed with the writer when the run fails.
    std::unique_ptr<platform::StagedOutput> staged_;
    AudioFormat format_;
    TagSet tags_;
    std::vector<std::uint8_t> artwork_;
    std::uint32_t artwork_type_ = 0;
    std::uint64_t mdat_position_ = 0;
    std::uint64_t data_offset_ = 0;
    std::uint64_t payload_bytes_ = 0;
    std::vector<std::uint32_t> packet_sizes_;
    std::vector<std::uint32_t> packet_frames_;
    bool finalized_ = false;
};

}  // namespace tq

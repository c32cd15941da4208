// The values of the tag options, as given on the command line.
#pragma once

#include <cstdint>
#include <string>

namespace tq {

// Strings are the argument bytes exactly as given (no re-encoding); numbers
// are 0 when not set; an empty artwork path means no cover.
struct TagSet {
    std::string title;
    std::string artist;
    std::string album;
    std::string album_artist;
    std::string genre;
    std::string date;
    std::string comment;
    std::string composer;
    std::string lyrics;
    std::string copyright;
    std::string encoder;
    std::uint16_t track = 0;
    std::uint16_t track_total = 0;
    std::uint16_t disc = 0;
    std::uint16_t disc_total = 0;
    std::string artwork;  // path of a JPEG or PNG file
};

}  // namespace tq

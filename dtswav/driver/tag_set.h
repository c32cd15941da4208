// The tag values given on the command line, written to FLAC as Vorbis
// comments and to Matroska as tags. Free text: nothing is parsed or checked.
#pragma once

#include <string>

namespace tq::dtswav {

struct TagSet {
    std::string title;
    std::string artist;
    std::string album;
    std::string album_artist;
    std::string genre;
    std::string date;
    std::string track;
    std::string tracktotal;
    std::string disc;
    std::string disctotal;
    std::string comment;
    std::string composer;
    std::string copyright;

    // True when all thirteen values are empty.
    bool is_empty() const {
        return title.empty() && artist.empty() && album.empty() && album_artist.empty() && genre.empty() &&
               date.empty() && track.empty() && tracktotal.empty() && disc.empty() && disctotal.empty() &&
               comment.empty() && composer.empty() && copyright.empty();
    }
};

}  // namespace tq::dtswav

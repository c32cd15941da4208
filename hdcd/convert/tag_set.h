// The tag options of a conversion and their FLAC Vorbis comment.
#pragma once

#include <FLAC/format.h>

namespace tq::hdcd {

// Pointers into the argument vector, null when not given; free text, unchecked.
struct TagSet {
    const char* title;
    const char* artist;
    const char* album;
    const char* album_artist;
    const char* genre;
    const char* date;
    const char* track;
    const char* track_total;
    const char* disc;
    const char* disc_total;
    const char* comment;
    const char* composer;
    const char* copyright;
};

// 1 when any tag was given (an empty string counts).
int tag_set_has_values(const TagSet* tags);

// TITLE, ARTIST, ALBUM, ALBUMARTIST, DATE, TRACKNUMBER, TRACKTOTAL,
// DISCNUMBER, DISCTOTAL, GENRE, COMMENT, COMPOSER, COPYRIGHT (each only when
// non-empty), then always ENCODER=TQ-HDCD 1.0.1.0. Null with a message in
// err on failure (the library missing included).
FLAC__StreamMetadata* tag_set_to_vorbis_comment(const TagSet* tags, char* err, int err_size);

}  // namespace tq::hdcd

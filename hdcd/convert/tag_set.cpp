/*
 * Checks whether any tag option was given and builds the FLAC Vorbis comment from the tags. The
 * comment pairs a fixed list of field names with the TagSet values and always adds an ENCODER
 * entry carrying kVersionLine.
 */
#include "hdcd/convert/tag_set.h"

#include "hdcd/flac/flac_api.h"
#include "hdcd/program_info.h"

namespace tq::hdcd {

int tag_set_has_values(const TagSet* t) {
    // Only null counts as absent, so a tag given as an empty string still makes this return 1.
    const char* all[] = {t->title, t->artist,    t->album,   t->album_artist, t->genre,    t->date,     t->track,
                         t->track_total, t->disc, t->disc_total, t->comment, t->composer, t->copyright};
    for (const char* value : all) {
        if (value != nullptr) return 1;
    }
    return 0;
}

FLAC__StreamMetadata* tag_set_to_vorbis_comment(const TagSet* t, char* err, int err_size) {
    const char* names[] = {"TITLE",      "ARTIST",    "ALBUM",   "ALBUMARTIST", "DATE",      "TRACKNUMBER", "TRACKTOTAL",
                           "DISCNUMBER", "DISCTOTAL", "GENRE",   "COMMENT",     "COMPOSER",  "COPYRIGHT",   "ENCODER"};
    // Parallel to names index by index. This order, not the TagSet field order, decides the order
    // of the comment's entries; ENCODER comes last with kVersionLine as its value.
    const char* values[] = {t->title,       t->artist,     t->album, t->album_artist, t->date,
                            t->track,       t->track_total, t->disc, t->disc_total,   t->genre,
                            t->comment,     t->composer,    t->copyright, kVersionLine};
    // 14 is the length of both arrays: the thirteen tags plus ENCODER.
    return flac_make_vorbis_comment(names, values, 14, err, err_size);
}

}  // namespace tq::hdcd

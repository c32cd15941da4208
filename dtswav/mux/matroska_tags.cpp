/*
 * Copies the command line's tag strings into an FFmpeg dictionary under fixed keys, and leaves out
 * every tag whose string is empty.
 */
#include "dtswav/mux/matroska_tags.h"

#include <string>
#include <utility>

namespace tq::dtswav {

void set_matroska_tags(AVDictionary** dictionary, const TagSet& tags) {
    const std::pair<const char*, const std::string*> keyed[] = {
        {"title", &tags.title},
        {"artist", &tags.artist},
        {"album", &tags.album},
        {"album_artist", &tags.album_artist},
        {"genre", &tags.genre},
        {"date", &tags.date},
        {"track", &tags.track},
        {"TRACKTOTAL", &tags.tracktotal},
        {"disc", &tags.disc},
        {"DISCTOTAL", &tags.disctotal},
        {"comment", &tags.comment},
        {"composer", &tags.composer},
        {"copyright", &tags.copyright},
    };
    for (const auto& [key, value] : keyed) {
        // With flags 0, av_dict_set copies both key and value into the dictionary and replaces any
        // entry already stored under that key.
        if (!value->empty()) av_dict_set(dictionary, key, value->c_str(), 0);
    }
}

}  // namespace tq::dtswav

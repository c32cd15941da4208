// The command line's tags as Matroska (FFmpeg metadata) tags.
#pragma once

extern "C" {
#include <libavutil/dict.h>
}

#include "dtswav/driver/tag_set.h"

namespace tq::dtswav {

// Sets each non-empty tag under its key ("title", "artist", ..., "TRACKTOTAL",
// "DISCTOTAL", ...); results are not examined.
void set_matroska_tags(AVDictionary** dictionary, const TagSet& tags);

}  // namespace tq::dtswav

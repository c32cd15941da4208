/*
 * Returns av_strerror's text for an FFmpeg error code as a std::string.
 */
#include "dtswav/decode/ffmpeg_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tq::dtswav {

std::string ffmpeg_error_text(int code) {
    char text[64] = {};
    av_strerror(code, text, sizeof text - 1);
    return text;
}

}  // namespace tq::dtswav

/*
 * Gives av_strerror's text for an FFmpeg error code; the zeroed last byte always terminates it.
 */
#include "dtswav/ffmpeg/ffmpeg_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tq::dtswav {

std::string ffmpeg_error_text(int error_code) {
    char text[64] = {};
    av_strerror(error_code, text, sizeof text - 1);
    return text;
}

}  // namespace tq::dtswav

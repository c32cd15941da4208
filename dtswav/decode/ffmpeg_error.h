// FFmpeg's text for one of its error codes.
#pragma once

#include <string>

namespace tq::dtswav {

// av_strerror's text, written into a zeroed 64-byte buffer.
std::string ffmpeg_error_text(int code);

}  // namespace tq::dtswav

// FFmpeg's text for one of its error codes.
#pragma once

#include <string>

namespace tq::dtswav {

// The av_strerror text, written into a zeroed 64-byte buffer.
std::string ffmpeg_error_text(int error_code);

}  // namespace tq::dtswav

/*
 * Picks the whole-file reader for an input path from its lower-cased extension.
 */
#include "ac3/input/input_dispatch.h"

#include <cctype>
#include <stdexcept>

#include "ac3/input/flac_reader.h"
#include "ac3/input/wav_file_reader.h"

namespace tq::ac3 {

std::string lowercase_extension(const std::string& path) {
    // rfind searches the whole path, so "dir.v1/file" yields ".v1/file" and matches no reader.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

PcmAudio load_input_audio(const std::string& path) {
    const std::string ext = lowercase_extension(path);
    // An exact match after lower-casing, so ".WAV" is accepted but ".flac.gz" is not.
    if (ext == ".wav" || ext == ".wave" || ext == ".rf64") return read_wav_file(path);
    if (ext == ".flac") return read_flac_file(path);
    throw std::runtime_error("Unsupported input extension; use WAV/RF64 or FLAC");
}

}  // namespace tq::ac3

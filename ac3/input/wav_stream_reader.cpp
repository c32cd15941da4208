/*
 * Streams a WAVE or RF64 file's samples as interleaved floats. The constructor parses the header
 * up to the first data chunk, caches the format, and seeks to the first sample. Each read_frames
 * call reads the raw bytes of up to the requested number of frames into a reused buffer, converts
 * them and advances frames_read_. rewind returns to the first sample and resets that count, so the
 * same data can be read again.
 */
#include "ac3/input/wav_stream_reader.h"

#include <stdexcept>

#include "ac3/input/sample_convert.h"
#include "ac3/input/wav_header.h"

namespace tq::ac3 {

WavStreamReader::WavStreamReader(const std::string& path) : path_(path), file_(path, std::ios::binary) {
    if (!file_.is_open()) throw std::runtime_error("Cannot open input: " + path);
    const WavFormatInfo info = parse_wav_header(file_, WavWalk::stop_at_data);
    sample_rate_ = info.sample_rate;
    channels_ = info.channels;
    layout_ = info.layout();
    bits_ = info.bits;
    is_float_ = info.is_float() ? 1 : 0;
    data_offset_ = info.data_offset;
    data_bytes_ = info.data_bytes;
    // validate_format has already ruled out zero channels and other depths, and made data_bytes_ a
    // whole number of frames, so this division is exact and never by zero.
    total_frames_ = data_bytes_ / info.frame_bytes();
    // rewind() is used instead of relying on where the parse stopped, so the seek is checked and
    // frames_read_ starts at 0.
    rewind();
}

void WavStreamReader::rewind() {
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(data_offset_), std::ios::beg);
    if (!file_) throw std::runtime_error("Cannot seek WAVE data chunk");
    frames_read_ = 0;
}

bool WavStreamReader::read_frames(std::uint64_t max_frames, std::vector<float>& out) {
    if (max_frames == 0 || frames_read_ >= total_frames_) {
        out.clear();
        return false;
    }
    const std::uint64_t left = total_frames_ - frames_read_;
    const std::uint64_t n = max_frames < left ? max_frames : left;
    const std::uint64_t sample_bytes = bits_ / 8;
    // n <= total_frames, so this product cannot overflow 64 bits.
    const std::uint64_t byte_count = n * channels_ * sample_bytes;
    // The header walk did not check the data size against the file's length on this path, so a
    // file shorter than its header claims is caught here.
    if (byte_count > 0xFFFFFFFFu) throw std::runtime_error("Requested WAVE streaming chunk is too large");
    // Both buffers keep their size from chunk to chunk (every element is
    // overwritten), so a steady stream of equal chunks fills nothing twice.
    bytes_.resize(static_cast<std::size_t>(byte_count));
    file_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(byte_count));
    if (static_cast<std::uint64_t>(file_.gcount()) != byte_count) {
        throw std::runtime_error("Truncated WAVE/RF64 data chunk");
    }
    const std::size_t count = static_cast<std::size_t>(n * channels_);
    out.resize(count);
    convert_wave_samples(bytes_.data(), count, bits_, is_float_ != 0, out.data());
    // The count advances only after a complete read and conversion, so a throw leaves frames_read_
    // where it was.
    frames_read_ += n;
    return true;
}

}  // namespace tq::ac3

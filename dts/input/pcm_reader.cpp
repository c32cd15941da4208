/*
 * Reads PCM data exactly as large as the descriptor says. Byte reads throw on short input, frame
 * reads size a reusable buffer from the frame width, and block reads hand that buffer to
 * deinterleave_pcm. read_whole_pcm first checks the data claim against the bytes really left in
 * the stream, then preallocates one vector per channel. It fills those vectors in blocks of
 * kWholeReadFrames and turns any allocation failure into the "too large" error. Callers position
 * the stream at the first PCM byte beforehand, for example with rewind_pcm_input.
 */
#include "dts/input/pcm_reader.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "dts/input/pcm_deinterleave.h"
#include "dts/input/pcm_format.h"

namespace tq::dts {

namespace {

[[noreturn]] void unexpected_end() { throw std::runtime_error("unexpected end of PCM input"); }

[[noreturn]] void too_large() { throw std::runtime_error("PCM input too large to hold in memory"); }

// Bytes from the stream's position to its end; the position is kept.
std::uint64_t bytes_left_in_stream(std::istream& in) {
    const std::istream::pos_type here = in.tellg();
    // tellg gives -1 on a failed stream, so a broken stream counts as truncated input.
    if (here < 0) unexpected_end();
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    // The end seek may leave flags set that would block the seek back, so they are cleared first.
    in.clear();
    in.seekg(here);
    if (end < 0 || !in) unexpected_end();
    // A position at or past the end yields 0 instead of wrapping the unsigned difference.
    return end > here ? static_cast<std::uint64_t>(end - here) : 0;
}

// Frames per read of the whole-input path: large enough to stream fast,
// small enough to keep the byte buffer beside the doubles negligible.
constexpr std::uint32_t kWholeReadFrames = 65536;

}  // namespace

std::uint32_t pcm_frame_bytes(const PcmInputInfo& info) {
    return pcm_bytes_per_sample(info.format) * info.layout.channels;
}

std::uint64_t pcm_frame_count(const PcmInputInfo& info) {
    const std::uint32_t frame_bytes = pcm_frame_bytes(info);
    // Example: data_bytes 1000 with 6-byte frames gives 166 frames, and the 4 leftover bytes are
    // ignored. A zero frame width yields 0 frames rather than a division by zero.
    return frame_bytes == 0 ? 0 : info.data_bytes / frame_bytes;
}

void require_audio_samples(std::uint64_t samples) {
    if (samples == 0) throw std::runtime_error("input holds no audio samples");
}

void rewind_pcm_input(std::istream& in, const PcmInputInfo& info) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(info.data_offset), std::ios::beg);
    if (!in) throw std::runtime_error("failed to rewind PCM input");
}

void read_pcm_bytes(std::istream& in, std::uint8_t* dst, std::size_t count) {
    // A zero-byte request returns before dst is used, so an empty buffer's data() pointer is never
    // read into.
    if (count == 0) return;
    in.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(in.gcount()) != count) unexpected_end();
}

void read_pcm_frames(std::istream& in, const PcmInputInfo& info, std::uint32_t frames,
                     std::vector<std::uint8_t>& buffer) {
    buffer.resize(static_cast<std::size_t>(frames) * pcm_frame_bytes(info));
    read_pcm_bytes(in, buffer.data(), buffer.size());
}

void read_pcm_block(std::istream& in, const PcmInputInfo& info, std::uint32_t frames,
                    std::vector<std::uint8_t>& scratch, std::vector<std::vector<double>>& channels) {
    read_pcm_frames(in, info, frames, scratch);
    deinterleave_pcm(scratch.data(), frames, info, channels);
}

std::vector<std::vector<double>> read_whole_pcm(std::istream& in, const PcmInputInfo& info) {
    // Checked before any allocation, so an inflated WAVE data claim cannot trigger a huge
    // allocation.
    if (info.data_bytes > bytes_left_in_stream(in)) unexpected_end();
    const std::uint64_t total = pcm_frame_count(info);
    // Block sizes and deinterleave_pcm's frame count are 32-bit, so totals above 2^32-1 frames are
    // refused.
    if (total > std::numeric_limits<std::uint32_t>::max()) too_large();

    std::vector<std::vector<double>> whole;
    try {
        // Full-length vectors are allocated up front. A bad_alloc from them, from scratch or from
        // block ends up as the "too large" error.
        whole.assign(info.layout.channels, std::vector<double>(static_cast<std::size_t>(total)));
        std::vector<std::uint8_t> scratch;
        std::vector<std::vector<double>> block;
        std::uint64_t done = 0;
        while (done < total) {
            // Example: a total of 150000 frames reads 65536, then 65536, then 18928 frames.
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kWholeReadFrames, total - done));
            read_pcm_block(in, info, n, scratch, block);
            for (std::size_t c = 0; c < whole.size(); ++c) {
                // Each block[c] holds n samples, copied at offset done of the whole channel.
                std::copy(block[c].begin(), block[c].end(), whole[c].begin() + static_cast<std::ptrdiff_t>(done));
            }
            done += n;
        }
    } catch (const std::bad_alloc&) {
        too_large();
    }
    return whole;
}

}  // namespace tq::dts

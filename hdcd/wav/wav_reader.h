// Stereo integer PCM from RIFF/WAVE and RF64/WAVE files, delivered as
// interleaved 32-bit samples in blocks.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tq::hdcd {

struct WavReader {
    std::FILE* file;
    std::uint16_t format_tag;      // 1 once an extensible header was accepted
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t container_bits;  // bits per sample as stored: 16 or 24
    std::uint16_t valid_bits;      // 16, 20 or 24
    std::uint16_t block_align;
    std::uint64_t data_offset;     // file position of the first sample byte
    std::uint64_t data_size;       // bytes of sample data announced
    std::uint64_t bytes_read;      // sample bytes delivered so far
    std::uint64_t bytes_seen;      // data bytes read from the file, a cut frame's part included
    int is_rf64;
    int read_failed;               // set when the file could not be read (not at a clean end)
};

// Opens and checks the header; non-zero on success. On failure writes a
// one-sentence message into err, leaves the reader zeroed and returns 0.
int wav_reader_open(WavReader* reader, const char* path, char* err, int err_size);

// Up to `frames` stereo frames into out (2 samples a frame). 20-bit samples
// come out in their own range. Returns the frames delivered; a short block
// means the end of the data, or a read error when read_failed is set.
int wav_reader_read_frames(WavReader* reader, std::int32_t* out, int frames);

// Closes the file (when open) and zeroes the record; null is allowed.
void wav_reader_close(WavReader* reader);

// Once reading has come back short: the bytes of the announced data that the
// file did not give (0 when every whole frame the data chunk states came; a
// part frame after them is not audio). A file shorter than its header says,
// or cut while it was read, leaves some missing.
std::uint64_t wav_reader_missing_bytes(const WavReader* reader);

// Frames announced by the header: data size / block align, 0 when block align is 0.
std::uint64_t wav_reader_frame_total(const WavReader* reader);

}  // namespace tq::hdcd

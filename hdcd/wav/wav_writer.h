// 16-bit or 24-bit PCM into RIFF/WAVE, or RF64/WAVE when the announced data
// does not fit a 32-bit RIFF size.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tq::hdcd {

struct WavWriter {
    std::FILE* file;
    std::uint16_t channels;
    std::uint16_t bits_per_sample;  // 16 or 24
    std::uint32_t sample_rate;
    std::uint64_t frames_written;
    std::uint64_t frames_expected;  // decides RIFF or RF64; never written
    int is_rf64;
    std::uint64_t riff_size_pos;    // RIFF layout
    std::uint64_t data_size_pos;    // the data chunk's size field
    std::uint64_t ds64_riff_size_pos;  // RF64 layout
    std::uint64_t ds64_data_size_pos;
    std::uint64_t ds64_sample_count_pos;
    int error_number;  // the system's reason of the first failed write, seek or close; 0 when none
};

void write_le32(std::FILE* file, std::uint32_t value);
void write_le64(std::FILE* file, std::uint64_t value);

// Non-zero when the fmt chunk can hold the format: its byte rate (bytes per
// frame x sample rate) is a 32-bit field. Else, in err, "Sample rate of %u Hz
// is too high for WAVE output; its byte rate does not fit the header.".
int wav_writer_format_fits(std::uint32_t sample_rate, std::uint16_t channels, std::uint16_t bits, char* err,
                           int err_size);

// Writes through a duplicate of the open descriptor `fd` (the file is
// written from its start) and writes the header of the chosen layout.
// Non-zero on success; else "Unable to create output file: <the system's
// reason>." in err, or, for a file that cannot be sought (a pipe), "Output
// is not seekable; WAVE output needs a file that can be rewritten." before
// anything is written, or, before anything is written, the refusal of
// wav_writer_format_fits.
int wav_writer_create(WavWriter* writer, int fd, std::uint32_t sample_rate, std::uint16_t channels,
                      std::uint16_t bits, std::uint64_t frames_expected, char* err, int err_size);
int wav_writer_create16(WavWriter* writer, int fd, std::uint32_t sample_rate, std::uint16_t channels,
                        std::uint64_t frames_expected, char* err, int err_size);
int wav_writer_create24(WavWriter* writer, int fd, std::uint32_t sample_rate, std::uint16_t channels,
                        std::uint64_t frames_expected, char* err, int err_size);

// Return the frames written; fewer than asked means a write failure.
int wav_writer_write16(WavWriter* writer, const std::int16_t* interleaved, int frames);
// Writes the top 24 bits (bits 8..31) of each value.
int wav_writer_write24(WavWriter* writer, const std::int32_t* interleaved, int frames);

// Fills in the sizes and closes the file: 1 on success (also for a null
// writer or one without a file), 0 on failure. The file is closed either way.
int wav_writer_finalize(WavWriter* writer);

}  // namespace tq::hdcd

/*
 * Writes a WAVE file through a stdio stream opened on a caller's descriptor. wav_writer_create
 * checks that the byte rate fits, requires a seekable stream, picks RIFF or RF64 from the
 * announced frame count and writes a header with zero or placeholder sizes, recording where each
 * size field sits. wav_writer_write16 and wav_writer_write24 pack interleaved samples
 * little-endian through write_packed and add to frames_written. wav_writer_finalize flushes,
 * measures the file, seeks back to patch the sizes and closes it, keeping the first errno in
 * error_number. The calls go in order: create, any writes, then finalize, which nulls the file so
 * that a second call returns 1.
 */
#include "hdcd/wav/wav_writer.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "platform/descriptor_stream.h"

namespace tq::hdcd {

namespace {

// The largest value a 32-bit RIFF size field can hold.
constexpr std::uint64_t kRiffLimit = 0xFFFFFFFFull;

std::uint64_t position_of(std::FILE* file) {
    const off_t position = ftello(file);
    // A failed ftello gives 0, so a size field's recorded position would point at the file's
    // start.
    return position < 0 ? 0 : static_cast<std::uint64_t>(position);
}

// Low byte first; fputc stores its int argument as an unsigned char.
void write_u16(std::FILE* file, std::uint16_t value) {
    std::fputc(value & 0xFF, file);
    std::fputc(value >> 8, file);
}

// Writes a 16-byte PCM fmt chunk (tag 1) and the data chunk header, recording data_size_pos for
// finalize; in a RIFF file this puts the data size at offset 40.
void write_fmt_and_data_headers(WavWriter* writer, std::uint32_t data_size_field) {
    std::FILE* file = writer->file;
    const std::uint32_t bytes_per_sample = writer->bits_per_sample / 8u;
    const std::uint32_t block_align = bytes_per_sample * writer->channels;
    std::fwrite("fmt ", 1, 4, file);
    write_le32(file, 16);
    write_u16(file, 1);
    write_u16(file, writer->channels);
    write_le32(file, writer->sample_rate);
    // wav_writer_format_fits has already bounded this byte rate to 32 bits.
    write_le32(file, block_align * writer->sample_rate);
    write_u16(file, static_cast<std::uint16_t>(block_align));
    write_u16(file, writer->bits_per_sample);
    std::fwrite("data", 1, 4, file);
    writer->data_size_pos = position_of(file);
    write_le32(file, data_size_field);
}

bool seek_to(std::FILE* file, std::uint64_t position) {
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

// Packs frames x channels samples through `pack` (sample index, its bytes) and
// writes them in slices; stops at the first short write. Returns whole frames written.
template <typename Pack>
int write_packed(WavWriter* writer, int frames, std::size_t bytes_per_sample, Pack pack) {
    if (writer == nullptr || writer->file == nullptr || frames <= 0 || writer->channels == 0) {
        return 0;
    }
    constexpr std::size_t kSliceSamples = 8192;
    // Holds 8192 samples of up to 3 bytes each.
    unsigned char bytes[kSliceSamples * 3];
    const std::size_t total = static_cast<std::size_t>(frames) * writer->channels;
    std::size_t written = 0;
    while (written < total) {
        const std::size_t slice = total - written < kSliceSamples ? total - written : kSliceSamples;
        for (std::size_t i = 0; i < slice; ++i) {
            // The index passed to pack counts from the start of the call across slices, so it
            // addresses the caller's interleaved array directly.
            pack(written + i, bytes + bytes_per_sample * i);
        }
        // Cleared so that a short write that sets no errno is recorded as EIO.
        errno = 0;
        const std::size_t put = std::fwrite(bytes, 1, slice * bytes_per_sample, writer->file);
        // Bytes of a partly written sample are not counted, and frames_done then drops any partial
        // frame.
        written += put / bytes_per_sample;
        if (put < slice * bytes_per_sample) {
            if (writer->error_number == 0) writer->error_number = errno != 0 ? errno : EIO;
            break;
        }
    }
    const std::size_t frames_done = written / writer->channels;
    // Counts frames that fwrite accepted, possibly still only buffered; finalize sizes the data
    // from this, and its flush catches a later failure.
    writer->frames_written += frames_done;
    return static_cast<int>(frames_done);
}

}  // namespace

void write_le32(std::FILE* file, std::uint32_t value) {
    unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    std::fwrite(bytes, 1, sizeof bytes, file);
}

void write_le64(std::FILE* file, std::uint64_t value) {
    write_le32(file, static_cast<std::uint32_t>(value));
    write_le32(file, static_cast<std::uint32_t>(value >> 32));
}

int wav_writer_format_fits(std::uint32_t sample_rate, std::uint16_t channels, std::uint16_t bits, char* err,
                           int err_size) {
    // Computed in 64 bits: 24-bit stereo at 800000000 Hz gives 4800000000 bytes a second, over
    // UINT32_MAX, so that format is refused.
    const std::uint64_t byte_rate = static_cast<std::uint64_t>(bits / 8u) * channels * sample_rate;
    if (byte_rate <= UINT32_MAX) return 1;
    if (err != nullptr && err_size > 0) {
        std::snprintf(err, static_cast<std::size_t>(err_size),
                      "Sample rate of %u Hz is too high for WAVE output; its byte rate does not fit the header.",
                      sample_rate);
    }
    return 0;
}

int wav_writer_create(WavWriter* writer, int fd, std::uint32_t sample_rate, std::uint16_t channels,
                      std::uint16_t bits, std::uint64_t frames_expected, char* err, int err_size) {
    // The record is zeroed before any check, so every failure returns with a null file and
    // error_number 0.
    std::memset(writer, 0, sizeof *writer);
    if (!wav_writer_format_fits(sample_rate, channels, bits, err, err_size)) return 0;
    writer->file = platform::open_stdio_on(fd, "wb");
    if (writer->file == nullptr) {
        if (err != nullptr && err_size > 0) {
            std::snprintf(err, static_cast<std::size_t>(err_size), "Unable to create output file: %s.",
                          std::strerror(errno));
        }
        return 0;
    }
    // The header's sizes are written last, over the header: a pipe or a
    // terminal, which cannot be sought, cannot take a WAVE file.
    if (fseeko(writer->file, 0, SEEK_SET) != 0) {
        std::fclose(writer->file);
        writer->file = nullptr;
        if (err != nullptr && err_size > 0) {
            std::snprintf(err, static_cast<std::size_t>(err_size), "%s",
                          "Output is not seekable; WAVE output needs a file that can be rewritten.");
        }
        return 0;
    }
    writer->channels = channels;
    writer->bits_per_sample = bits;
    writer->sample_rate = sample_rate;
    writer->frames_expected = frames_expected;

    // Saturating: an estimate too large for 64 bits is RF64 all the same.
    const std::uint64_t frame_bytes = static_cast<std::uint64_t>(bits / 8u) * channels;
    // Guards the multiplication from wrapping: without it, a huge estimate could wrap to a small
    // product and pick RIFF. With zero channels, frame_bytes is 0 and the layout is RIFF.
    const bool too_large = frame_bytes != 0 && frames_expected > (UINT64_MAX - 36) / frame_bytes;
    writer->is_rf64 = too_large || frame_bytes * frames_expected + 36 > kRiffLimit;

    std::FILE* file = writer->file;
    // The RF64 header has a placeholder RIFF size, then a 28-byte ds64 body of three 64-bit sizes
    // (RIFF, data, sample count) and a zero table length; with fmt and the data header this makes
    // 80 bytes.
    if (writer->is_rf64) {
        std::fwrite("RF64", 1, 4, file);
        write_le32(file, 0xFFFFFFFFu);
        std::fwrite("WAVE", 1, 4, file);
        std::fwrite("ds64", 1, 4, file);
        write_le32(file, 28);
        writer->ds64_riff_size_pos = position_of(file);
        write_le64(file, 0);
        writer->ds64_data_size_pos = position_of(file);
        write_le64(file, 0);
        writer->ds64_sample_count_pos = position_of(file);
        write_le64(file, 0);
        write_le32(file, 0);
        write_fmt_and_data_headers(writer, 0xFFFFFFFFu);
    } else {
        // The 4-byte RIFF size placeholder sits at offset 4.
        std::fwrite("RIFF", 1, 4, file);
        writer->riff_size_pos = position_of(file);
        write_le32(file, 0);
        std::fwrite("WAVE", 1, 4, file);
        write_fmt_and_data_headers(writer, 0);
    }
    // The header may still be only buffered; any write error in it surfaces at finalize.
    return 1;
}

int wav_writer_create16(WavWriter* writer, int fd, std::uint32_t sample_rate, std::uint16_t channels,
                        std::uint64_t frames_expected, char* err, int err_size) {
    return wav_writer_create(writer, fd, sample_rate, channels, 16, frames_expected, err, err_size);
}

int wav_writer_create24(WavWriter* writer, int fd, std::uint32_t sample_rate, std::uint16_t channels,
                        std::uint64_t frames_expected, char* err, int err_size) {
    return wav_writer_create(writer, fd, sample_rate, channels, 24, frames_expected, err, err_size);
}

int wav_writer_write16(WavWriter* writer, const std::int16_t* interleaved, int frames) {
    return write_packed(writer, frames, 2, [interleaved](std::size_t i, unsigned char* out) {
        // Two's complement bits, low byte first.
        const auto value = static_cast<std::uint16_t>(interleaved[i]);
        out[0] = static_cast<unsigned char>(value);
        out[1] = static_cast<unsigned char>(value >> 8);
    });
}

int wav_writer_write24(WavWriter* writer, const std::int32_t* interleaved, int frames) {
    return write_packed(writer, frames, 3, [interleaved](std::size_t i, unsigned char* out) {
        // Keeps bits 31..8 and drops the low byte without rounding: 0x123456FF becomes 56 34 12.
        const auto value = static_cast<std::uint32_t>(interleaved[i]);
        out[0] = static_cast<unsigned char>(value >> 8);
        out[1] = static_cast<unsigned char>(value >> 16);
        out[2] = static_cast<unsigned char>(value >> 24);
    });
}

int wav_writer_finalize(WavWriter* writer) {
    if (writer == nullptr || writer->file == nullptr) {
        return 1;
    }
    std::FILE* file = writer->file;
    // Nulled first, so even a failing finalize leaves the writer closed, and later writes and
    // finalizes do nothing.
    writer->file = nullptr;
    errno = 0;
    // The data size comes from frames_written, not from the file size.
    const std::uint64_t data_bytes =
        static_cast<std::uint64_t>(writer->bits_per_sample / 8u) * writer->channels * writer->frames_written;
    // The flush pushes buffered samples out; a full disk fails here, setting errno.
    bool ok = std::fflush(file) == 0 && fseeko(file, 0, SEEK_END) == 0;
    const std::uint64_t file_size = position_of(file);
    // The RIFF size excludes the 8 bytes of the chunk ID and the size field itself.
    const std::uint64_t riff_size = file_size < 8 ? 0 : file_size - 8;
    // RF64 sizes are 64-bit, so no limit applies; the sample count field receives the frame count.
    if (ok && writer->is_rf64) {
        ok = seek_to(file, writer->ds64_riff_size_pos);
        write_le64(file, riff_size);
        ok = ok && seek_to(file, writer->ds64_data_size_pos);
        write_le64(file, data_bytes);
        ok = ok && seek_to(file, writer->ds64_sample_count_pos);
        write_le64(file, writer->frames_written);
    } else if (ok) {
        // Past the 32-bit limit nothing is patched and finalize returns 0, though the file is
        // still closed below.
        if (riff_size > kRiffLimit || data_bytes > kRiffLimit) {
            ok = false;
        } else {
            ok = seek_to(file, writer->riff_size_pos);
            write_le32(file, static_cast<std::uint32_t>(riff_size));
            ok = ok && seek_to(file, writer->data_size_pos);
            write_le32(file, static_cast<std::uint32_t>(data_bytes));
        }
    }
    // Header writes are checked through the stream's error flag and the close.
    ok = ok && std::ferror(file) == 0;
    // Only the first error is kept; when the only failure was the size limit, errno can still be 0
    // here, leaving error_number 0.
    if (!ok && writer->error_number == 0) writer->error_number = errno;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    // A failed close that set no errno is recorded as EIO.
    if (!closed && writer->error_number == 0) writer->error_number = errno != 0 ? errno : EIO;
    // Returns 1 only when the flush, every seek, the stream's error flag and the close all
    // succeeded.
    return ok && closed ? 1 : 0;
}

}  // namespace tq::hdcd

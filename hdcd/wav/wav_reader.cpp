/*
 * Parses a RIFF or RF64 WAVE header by walking chunks until the data chunk, fills the WavReader
 * and leaves the stream at the first sample byte. wav_reader_read_frames then decodes interleaved
 * stereo samples in fixed slices into int32, advancing bytes_read for delivered samples and
 * bytes_seen for everything fread returned. wav_reader_missing_bytes and wav_reader_frame_total
 * only read those fields. Every failure in open goes through fail, which closes the file and
 * zeroes the record, so open must succeed before any read, and close may be called on any record.
 */
#include "hdcd/wav/wav_reader.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>

namespace tq::hdcd {

namespace {

// An RF64 data chunk carries this value in its 32-bit size field; the real size comes from ds64.
constexpr std::uint32_t kRf64SizePlaceholder = 0xFFFFFFFFu;
// Forty bytes covers the extensible fmt layout read below, up to the two SubFormat bytes at offset
// 24.
constexpr int kFmtBufferSize = 40;

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Skips `count` bytes forward (64-bit count; seeks in steps that fit off_t).
bool skip_bytes(std::FILE* file, std::uint64_t count) {
    // 2^62 fits a signed 64-bit off_t, so each step is a valid relative seek; a count of 0 returns
    // true without seeking.
    constexpr std::uint64_t kStep = 0x4000000000000000ull;
    while (count > 0) {
        const std::uint64_t step = count < kStep ? count : kStep;
        if (fseeko(file, static_cast<off_t>(step), SEEK_CUR) != 0) {
            return false;
        }
        count -= step;
    }
    return true;
}

// Returns 0, so each failing branch in open can return its result directly.
int fail(WavReader* reader, char* err, int err_size, const char* message) {
    if (err != nullptr && err_size > 0) {
        std::snprintf(err, static_cast<std::size_t>(err_size), "%s", message);
    }
    wav_reader_close(reader);
    return 0;
}

// The accepted container/valid pairs are 16/16, 24/20 and 24/24.
bool depth_supported(const WavReader* reader) {
    if (reader->container_bits == 16) {
        return reader->valid_bits == 16;
    }
    if (reader->container_bits == 24) {
        return reader->valid_bits == 20 || reader->valid_bits == 24;
    }
    return false;
}

}  // namespace

int wav_reader_open(WavReader* reader, const char* path, char* err, int err_size) {
    // Zeroing first means fail and close always see a null or real file pointer, never garbage.
    std::memset(reader, 0, sizeof *reader);
    reader->file = std::fopen(path, "rb");
    // A directory opens for reading here but is no input file.
    struct stat info {};
    // An fstat failure is treated the same as a directory: the input counts as unopenable.
    if (reader->file != nullptr && (fstat(fileno(reader->file), &info) != 0 || S_ISDIR(info.st_mode))) {
        std::fclose(reader->file);
        reader->file = nullptr;
    }
    if (reader->file == nullptr) {
        return fail(reader, err, err_size, "Unable to open input file.");
    }
    std::FILE* file = reader->file;

    unsigned char riff[12];
    // The 12-byte RIFF header needs "RIFF" or "RF64" and "WAVE"; its size field is not used.
    if (std::fread(riff, 1, sizeof riff, file) != sizeof riff || std::memcmp(riff + 8, "WAVE", 4) != 0 ||
        (std::memcmp(riff, "RIFF", 4) != 0 && std::memcmp(riff, "RF64", 4) != 0)) {
        return fail(reader, err, err_size, "Input is not RIFF/RF64 WAVE.");
    }
    reader->is_rf64 = std::memcmp(riff, "RF64", 4) == 0;

    const char* kChunksMissing = "Required WAVE chunks not found.";
    bool have_ds64 = false;
    bool have_fmt = false;
    std::uint64_t ds64_data_size = 0;
    for (;;) {
        unsigned char header[8];
        if (std::fread(header, 1, sizeof header, file) != sizeof header) {
            return fail(reader, err, err_size, kChunksMissing);
        }
        const std::uint32_t size = le32(header + 4);
        if (std::memcmp(header, "ds64", 4) == 0) {
            unsigned char body[28];
            // The ds64 body holds the RIFF size, then the data size at bytes 8..15, then the
            // sample count and table length; only the data size is kept, and bytes beyond 28 are
            // skipped.
            if (size < 28 || std::fread(body, 1, sizeof body, file) != sizeof body) {
                return fail(reader, err, err_size, kChunksMissing);
            }
            ds64_data_size = le64(body + 8);
            if (!skip_bytes(file, static_cast<std::uint64_t>(size) - 28)) {
                return fail(reader, err, err_size, kChunksMissing);
            }
            have_ds64 = true;
        } else if (std::memcmp(header, "fmt ", 4) == 0) {
            unsigned char fmt[kFmtBufferSize] = {};
            // At most 40 bytes of fmt are read and the rest skipped; a body under 16 bytes is
            // refused only after that read.
            const std::size_t wanted = size < kFmtBufferSize ? size : kFmtBufferSize;
            if (std::fread(fmt, 1, wanted, file) != wanted ||
                !skip_bytes(file, static_cast<std::uint64_t>(size) - wanted) || size < 16) {
                return fail(reader, err, err_size, kChunksMissing);
            }
            reader->format_tag = le16(fmt);
            reader->channels = le16(fmt + 2);
            reader->sample_rate = le32(fmt + 4);
            reader->block_align = le16(fmt + 12);
            reader->container_bits = le16(fmt + 14);
            reader->valid_bits = reader->container_bits;
            // In the extensible layout, bytes 18..19 hold the valid bits and the SubFormat GUID
            // begins at 24, where 1 means PCM. An extensible fmt under 40 bytes keeps tag 0xFFFE
            // and is refused at the data chunk.
            if (reader->format_tag == 0xFFFE && size >= 40) {
                reader->valid_bits = le16(fmt + 18);
                if (le16(fmt + 24) != 1) {
                    return fail(reader, err, err_size, "WAVE_FORMAT_EXTENSIBLE input is not PCM integer.");
                }
                reader->format_tag = 1;
            }
            have_fmt = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // fmt must come before data, because the data branch validates the format and returns.
            if (!have_fmt) {
                return fail(reader, err, err_size, kChunksMissing);
            }
            const off_t position = ftello(file);
            if (position < 0) {
                return fail(reader, err, err_size, kChunksMissing);
            }
            reader->data_offset = static_cast<std::uint64_t>(position);
            reader->data_size = size;
            // Only RF64 files substitute the ds64 size; a plain RIFF file keeps 0xFFFFFFFF as a
            // literal byte count.
            if (reader->is_rf64 && size == kRf64SizePlaceholder) {
                if (!have_ds64) {
                    return fail(reader, err, err_size, "RF64 data chunk requires a valid ds64 chunk.");
                }
                reader->data_size = ds64_data_size;
            }
            if (reader->format_tag != 1 || reader->channels != 2) {
                return fail(reader, err, err_size, "Requires stereo integer PCM WAVE.");
            }
            if (!depth_supported(reader)) {
                return fail(reader, err, err_size, "Supported depths: PCM16, PCM20-in-24, PCM24.");
            }
            // A rate of 0 would reach the output's header; such a file is refused.
            if (reader->sample_rate == 0) {
                return fail(reader, err, err_size, "WAVE format gives a sample rate of 0 Hz.");
            }
            // The stream is set back to the recorded position of the first sample byte before
            // returning success.
            if (fseeko(file, position, SEEK_SET) != 0) {
                return fail(reader, err, err_size, kChunksMissing);
            }
            return 1;
        } else if (!skip_bytes(file, size)) {
            return fail(reader, err, err_size, kChunksMissing);
        }
        // Chunks are padded to even length, so a pad byte follows any odd-sized chunk other than
        // data.
        if ((size & 1u) != 0 && !skip_bytes(file, 1)) {
            return fail(reader, err, err_size, kChunksMissing);
        }
    }
}

int wav_reader_read_frames(WavReader* reader, std::int32_t* out, int frames) {
    if (reader == nullptr || reader->file == nullptr || frames <= 0) {
        return 0;
    }
    // Either 2 or 3, since open admits only 16- and 24-bit containers.
    const unsigned bytes_per_sample = reader->container_bits / 8u;
    // Counts samples left, not bytes; for example, 14 data bytes at 3 bytes a sample leave 4
    // samples, and the last 2 bytes are never requested.
    const std::uint64_t left_in_data =
        reader->data_size > reader->bytes_read ? (reader->data_size - reader->bytes_read) / bytes_per_sample : 0;
    std::uint64_t wanted = 2 * static_cast<std::uint64_t>(frames);
    if (wanted > left_in_data) {
        wanted = left_in_data;
    }
    // Rounding down to even asks only for whole stereo frames.
    wanted &= ~static_cast<std::uint64_t>(1);

    // Read in slices through a small byte buffer; a short read ends the block.
    constexpr std::size_t kSliceSamples = 8192;
    // Sized for 3-byte samples; 2-byte slices use two thirds of it.
    unsigned char bytes[kSliceSamples * 3];
    std::uint64_t samples_read = 0;
    while (samples_read < wanted) {
        std::size_t slice = static_cast<std::size_t>(
            wanted - samples_read < kSliceSamples ? wanted - samples_read : kSliceSamples);
        const std::size_t got = std::fread(bytes, 1, slice * bytes_per_sample, reader->file);
        // bytes_seen counts a partial sample or frame too, which lets missing_bytes tell a cut
        // file from a clean end.
        reader->bytes_seen += got;
        const std::size_t whole = got / bytes_per_sample;
        std::int32_t* dest = out + samples_read;
        if (bytes_per_sample == 2) {
            for (std::size_t i = 0; i < whole; ++i) {
                dest[i] = static_cast<std::int16_t>(le16(bytes + 2 * i));
            }
        } else {
            // A 20-bit sample sits in the top 20 bits of its 24-bit container, and 4 extra bits of
            // shift bring it to its own range: stored 0x123456 gives 0x12345.
            const int shift = reader->valid_bits == 20 ? 4 : 0;
            for (std::size_t i = 0; i < whole; ++i) {
                const unsigned char* p = bytes + 3 * i;
                // The three bytes go into bits 8..31, so the sample's sign bit lands in bit 31
                // before the shift.
                const std::uint32_t raw = static_cast<std::uint32_t>(p[0]) << 8 |
                                          static_cast<std::uint32_t>(p[1]) << 16 |
                                          static_cast<std::uint32_t>(p[2]) << 24;
                // The top 24 bits of a 32-bit value, sign-extended by an arithmetic shift.
                dest[i] = static_cast<std::int32_t>(raw) >> (8 + shift);
            }
        }
        samples_read += whole;
        if (got < slice * bytes_per_sample) {
            // ferror tells a read error from end of file; either one ends the block.
            if (std::ferror(reader->file)) {
                reader->read_failed = 1;
            }
            break;
        }
    }
    // A partial frame at a truncated end is not delivered.
    samples_read &= ~static_cast<std::uint64_t>(1);
    // A discarded odd sample advances bytes_seen but not bytes_read.
    reader->bytes_read += samples_read * bytes_per_sample;
    // samples_read is at most 2 * frames, so the frame count fits in int.
    return static_cast<int>(samples_read / 2);
}

void wav_reader_close(WavReader* reader) {
    if (reader == nullptr) {
        return;
    }
    if (reader->file != nullptr) {
        std::fclose(reader->file);
    }
    // The zeroed record has a null file, so a second close and any later read do nothing.
    std::memset(reader, 0, sizeof *reader);
}

std::uint64_t wav_reader_missing_bytes(const WavReader* reader) {
    // Four or six bytes a frame; a zeroed reader gives 0 and reports nothing missing.
    const std::uint64_t frame_bytes = 2u * (reader->container_bits / 8u);
    if (frame_bytes == 0) return 0;
    // Rounds the data size down to whole frames: for 14 bytes with 6-byte frames this is 12, so a
    // bytes_seen of 12 reports 0 and a bytes_seen of 10 reports 4.
    const std::uint64_t whole_frames = reader->data_size - reader->data_size % frame_bytes;
    return reader->bytes_seen < whole_frames ? reader->data_size - reader->bytes_seen : 0;
}

std::uint64_t wav_reader_frame_total(const WavReader* reader) {
    // Uses the header's block align as stated, not one recomputed from depth and channels.
    return reader->block_align == 0 ? 0 : reader->data_size / reader->block_align;
}

}  // namespace tq::hdcd

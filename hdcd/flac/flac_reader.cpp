/*
 * Decodes a stereo FLAC file with libFLAC's stream decoder and hands its audio out on demand as
 * interleaved int32 frames. flac_reader_open has the decoder report STREAMINFO, VORBIS_COMMENT and
 * PICTURE blocks, runs it to the end of the metadata, and refuses any layout other than stereo at
 * 16, 20 or 24 bits. The callbacks share the FlacReader record through client_data:
 * metadata_callback fills the format fields and clones the kept blocks, write_callback interleaves
 * each decoded frame into a reusable buffer, and any error latches `failed`.
 * flac_reader_read_frames drains that buffer and decodes one more frame whenever it runs dry; at
 * the end of the stream, finishing the decoder gives the MD5 verdict.
 */
#include "hdcd/flac/flac_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tq::hdcd {

namespace {

// Appends a clone of the block, since the callback's block belongs to the decoder. The array
// doubles from 4 (4, 8, 16, …). A failed realloc or clone returns 0 and leaves the array and count
// as they were, so flac_reader_close still frees every clone stored so far.
int keep_block(FlacReader* r, const FLAC__StreamMetadata* metadata) {
    if (r->block_count == r->block_capacity) {
        const uint32_t grown = r->block_capacity == 0 ? 4 : r->block_capacity * 2;
        void* bigger = std::realloc(r->blocks, grown * sizeof(FLAC__StreamMetadata*));
        if (bigger == nullptr) return 0;
        r->blocks = static_cast<FLAC__StreamMetadata**>(bigger);
        r->block_capacity = grown;
    }
    FLAC__StreamMetadata* copy = flac_api().metadata_object_clone(metadata);
    if (copy == nullptr) return 0;
    // Blocks are stored in the order the decoder reports them, which gives the stream order.
    r->blocks[r->block_count++] = copy;
    return 1;
}

// Only the three types registered in flac_reader_open arrive here; STREAMINFO is read into the
// record and is not kept as a block.
void metadata_callback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client_data) {
    auto* r = static_cast<FlacReader*>(client_data);
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
        r->sample_rate = metadata->data.stream_info.sample_rate;
        r->channels = metadata->data.stream_info.channels;
        r->bits_per_sample = metadata->data.stream_info.bits_per_sample;
        r->total_samples = metadata->data.stream_info.total_samples;
        r->have_streaminfo = 1;
    } else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT ||
               metadata->type == FLAC__METADATA_TYPE_PICTURE) {
        // The decoder is not stopped here; flac_reader_open sees `failed` once the metadata has
        // been processed and refuses the stream.
        if (!keep_block(r, metadata)) r->failed = 1;
    }
}

FLAC__StreamDecoderWriteStatus write_callback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* client_data) {
    auto* r = static_cast<FlacReader*>(client_data);
    // A frame that changes the layout would be read as something else.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != r->bits_per_sample) {
        r->failed = 1;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // The buffer only grows and its capacity counts samples, two per stereo frame: a blocksize of
    // 4096 needs 8192 int32 slots, and a later frame of 1024 reuses them.
    const uint64_t block = frame->header.blocksize;
    if (2 * block > r->capacity) {
        void* bigger = std::realloc(r->buffer, 2 * block * sizeof(int32_t));
        if (bigger == nullptr) {
            r->failed = 1;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        r->buffer = static_cast<int32_t*>(bigger);
        r->capacity = 2 * block;
    }
    for (uint64_t i = 0; i < block; ++i) {
        r->buffer[2 * i] = buffer[0][i];
        r->buffer[2 * i + 1] = buffer[1][i];
    }
    // Replacing the buffer's contents loses nothing, because flac_reader_read_frames decodes
    // another frame only once read_pos has reached frames_buffered.
    r->frames_buffered = block;
    r->read_pos = 0;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Any error the decoder reports, a lost sync included, marks the whole stream as failed.
void error_callback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client_data) {
    static_cast<FlacReader*>(client_data)->failed = 1;
}

// The end of the stream: libFLAC's finish gives the verdict of the MD5
// check of everything decoded (a stream without a signature passes).
void reach_end(FlacReader* r) {
    // at_end is set first so that later reads break before touching the finished decoder.
    r->at_end = 1;
    if (!flac_api().stream_decoder_finish(r->decoder)) r->md5_mismatch = 1;
}

// flac_reader_close zeroes the record, so after any failed open the decoder and blocks are null
// and nothing needs freeing.
void fail(FlacReader* r, char* err, int err_size, const char* message) {
    std::snprintf(err, static_cast<size_t>(err_size), "%s", message);
    flac_reader_close(r);
}

}  // namespace

int flac_reader_open(FlacReader* r, const char* path, char* err, int err_size) {
    // Zeroing first lets flac_reader_close run on any later failure path, and the library-load
    // failure needs no cleanup because nothing has been allocated yet.
    std::memset(r, 0, sizeof *r);
    if (!flac_library_load()) {
        std::snprintf(err, static_cast<size_t>(err_size), "%s", flac_library_error());
        return 0;
    }
    const FlacApi& api = flac_api();
    r->decoder = api.stream_decoder_new();
    if (r->decoder == nullptr) {
        fail(r, err, err_size, "Unable to allocate FLAC decoder.");
        return 0;
    }
    // libFLAC accepts these settings only before init, so they must come before
    // stream_decoder_init_file.
    api.stream_decoder_set_md5_checking(r->decoder, true);
    api.stream_decoder_set_metadata_respond(r->decoder, FLAC__METADATA_TYPE_STREAMINFO);
    api.stream_decoder_set_metadata_respond(r->decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
    api.stream_decoder_set_metadata_respond(r->decoder, FLAC__METADATA_TYPE_PICTURE);
    const FLAC__StreamDecoderInitStatus status =
        api.stream_decoder_init_file(r->decoder, path, write_callback, metadata_callback, error_callback, r);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        char message[96];
        std::snprintf(message, sizeof message, "Unable to initialize FLAC decoder (status %d).",
                      static_cast<int>(status));
        fail(r, err, err_size, message);
        return 0;
    }
    // Either a failed metadata pass or a callback's failed allocation ends the open here.
    if (!api.stream_decoder_process_until_end_of_metadata(r->decoder)) r->failed = 1;
    if (r->failed || !r->have_streaminfo) {
        fail(r, err, err_size, "Unable to read FLAC STREAMINFO.");
        return 0;
    }
    // A rate of 0 would reach the output's header; such a stream is refused.
    if (r->sample_rate == 0) {
        fail(r, err, err_size, "FLAC STREAMINFO gives a sample rate of 0 Hz.");
        return 0;
    }
    if (r->channels != 2) {
        fail(r, err, err_size, "TQ-HDCD requires stereo FLAC input.");
        return 0;
    }
    if (r->bits_per_sample != 16 && r->bits_per_sample != 20 && r->bits_per_sample != 24) {
        fail(r, err, err_size, "Supported FLAC depths are 16, 20 and 24 bit.");
        return 0;
    }
    return 1;
}

// Each pass either copies buffered frames or decodes one more FLAC frame, until `frames` have been
// copied, the stream ends or decoding fails.
int flac_reader_read_frames(FlacReader* r, int32_t* out, int frames) {
    const FlacApi& api = flac_api();
    int copied = 0;
    while (copied < frames) {
        if (r->read_pos < r->frames_buffered) {
            uint64_t n = r->frames_buffered - r->read_pos;
            // The copy is clamped to what the caller still wants: with 4096 frames buffered,
            // read_pos 0 and a request of 1000, 1000 frames are copied and read_pos becomes 1000,
            // leaving 3096 for the next call.
            if (n > static_cast<uint64_t>(frames - copied)) n = static_cast<uint64_t>(frames - copied);
            std::memcpy(out + 2 * static_cast<size_t>(copied), r->buffer + 2 * r->read_pos,
                        2 * n * sizeof(int32_t));
            r->read_pos += n;
            copied += static_cast<int>(n);
            continue;
        }
        if (r->at_end || r->failed) break;
        // An earlier call may have decoded the last frame and left part of it buffered; once that
        // is drained, the end is noticed here before decoding again.
        if (api.stream_decoder_get_state(r->decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) {
            reach_end(r);
            break;
        }
        if (!api.stream_decoder_process_single(r->decoder)) {
            r->failed = 1;
            break;
        }
        // The decode can reach the end of the stream without producing a frame; if a frame did
        // arrive, the loop drains it first and finds the end on a later pass.
        if (api.stream_decoder_get_state(r->decoder) == FLAC__STREAM_DECODER_END_OF_STREAM &&
            r->read_pos >= r->frames_buffered) {
            reach_end(r);
            break;
        }
    }
    // Frames decoded before a failure are not handed out as good audio.
    return r->failed ? 0 : copied;
}

void flac_reader_close(FlacReader* r) {
    if (r == nullptr) return;
    const FlacApi& api = flac_api();
    if (r->decoder != nullptr) {
        // After reach_end the decoder is already finished, and this is a no-op.
        if (api.stream_decoder_finish != nullptr) api.stream_decoder_finish(r->decoder);
        if (api.stream_decoder_delete != nullptr) api.stream_decoder_delete(r->decoder);
    }
    // block_count counts only the clones actually stored.
    for (uint32_t i = 0; i < r->block_count; ++i) flac_metadata_free(r->blocks[i]);
    std::free(r->blocks);
    std::free(r->buffer);
    // Zeroing makes a second close harmless: the decoder is null, the count is 0 and the freed
    // pointers are null.
    std::memset(r, 0, sizeof *r);
}

}  // namespace tq::hdcd

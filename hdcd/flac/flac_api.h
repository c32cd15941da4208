// libFLAC for tq-hdcd, bound by name at run time on first use from the file
// that platform/flac_library.h finds (a copy beside the program wins, else
// the system's copy). Nothing is linked against libFLAC; its headers only
// give the types. A failed load is remembered and not retried.
//
// Status convention: non-zero on success; on failure a one-sentence message
// (capitalised, final period) in the caller's buffer.
#pragma once

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

namespace tq::hdcd {

// The 26 functions, bound in this order; the first missing one makes the
// whole library unusable for the run.
struct FlacApi {
    decltype(&FLAC__stream_decoder_new) stream_decoder_new;
    decltype(&FLAC__stream_decoder_delete) stream_decoder_delete;
    decltype(&FLAC__stream_decoder_set_md5_checking) stream_decoder_set_md5_checking;
    decltype(&FLAC__stream_decoder_set_metadata_respond) stream_decoder_set_metadata_respond;
    decltype(&FLAC__stream_decoder_init_file) stream_decoder_init_file;
    decltype(&FLAC__stream_decoder_process_single) stream_decoder_process_single;
    decltype(&FLAC__stream_decoder_process_until_end_of_metadata) stream_decoder_process_until_end_of_metadata;
    decltype(&FLAC__stream_decoder_get_state) stream_decoder_get_state;
    decltype(&FLAC__stream_decoder_finish) stream_decoder_finish;
    decltype(&FLAC__stream_encoder_new) stream_encoder_new;
    decltype(&FLAC__stream_encoder_delete) stream_encoder_delete;
    decltype(&FLAC__stream_encoder_set_channels) stream_encoder_set_channels;
    decltype(&FLAC__stream_encoder_set_bits_per_sample) stream_encoder_set_bits_per_sample;
    decltype(&FLAC__stream_encoder_set_sample_rate) stream_encoder_set_sample_rate;
    decltype(&FLAC__stream_encoder_set_compression_level) stream_encoder_set_compression_level;
    decltype(&FLAC__stream_encoder_set_verify) stream_encoder_set_verify;
    decltype(&FLAC__stream_encoder_set_total_samples_estimate) stream_encoder_set_total_samples_estimate;
    decltype(&FLAC__stream_encoder_set_metadata) stream_encoder_set_metadata;
    decltype(&FLAC__stream_encoder_init_FILE) stream_encoder_init_FILE;
    decltype(&FLAC__stream_encoder_process_interleaved) stream_encoder_process_interleaved;
    decltype(&FLAC__stream_encoder_finish) stream_encoder_finish;
    decltype(&FLAC__metadata_object_clone) metadata_object_clone;
    decltype(&FLAC__metadata_object_delete) metadata_object_delete;
    decltype(&FLAC__metadata_object_new) metadata_object_new;
    decltype(&FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair)
        metadata_object_vorbiscomment_entry_from_name_value_pair;
    decltype(&FLAC__metadata_object_vorbiscomment_append_comment) metadata_object_vorbiscomment_append_comment;
};

// The bound table; valid only after flac_library_load() returned non-zero.
const FlacApi& flac_api();

// Loads once per process and caches the result (1 usable, 0 not).
int flac_library_load();
int flac_library_available();
// The cached failure text ("" after a successful load); loads first when no
// load was attempted yet.
const char* flac_library_error();
// Frees a held library and clears the table (used by --flac-status only).
void flac_library_unload();

// A VORBIS_COMMENT object with one entry per pair whose name is non-null and
// whose value is non-null and non-empty, in the given order; null on failure.
FLAC__StreamMetadata* flac_make_vorbis_comment(const char** names, const char** values, int count, char* err,
                                               int err_size);
// Deletes a metadata object when it is non-null and the library is loaded.
void flac_metadata_free(FLAC__StreamMetadata* object);

}  // namespace tq::hdcd

// libFLAC bound at run time for FLAC input: loaded on first use (the
// --features list or the first FLAC read), whether or not that succeeds, and
// kept until the process ends. A missing library or export never stops a
// WAVE job: it only makes FLAC unavailable, with the reason kept in `error`.
#pragma once

#include <FLAC/stream_decoder.h>

#include <string>

#include "platform/dynamic_library.h"

namespace tq::ac3 {

struct FlacApi {
    platform::DynamicLibrary module;  // closed when no usable library is held
    std::string error;                // why FLAC is unavailable; empty when usable
    // Required.
    decltype(&FLAC__stream_decoder_new) stream_decoder_new = nullptr;
    decltype(&FLAC__stream_decoder_delete) stream_decoder_delete = nullptr;
    decltype(&FLAC__stream_decoder_init_file) stream_decoder_init_file = nullptr;
    decltype(&FLAC__stream_decoder_process_until_end_of_stream) stream_decoder_process_until_end_of_stream = nullptr;
    decltype(&FLAC__stream_decoder_finish) stream_decoder_finish = nullptr;
    // Optional: null when the library lacks them.
    decltype(&FLAC__stream_decoder_set_md5_checking) stream_decoder_set_md5_checking = nullptr;
    decltype(&FLAC__stream_decoder_get_resolved_state_string) stream_decoder_get_resolved_state_string = nullptr;

    // Loads and binds; never throws for a missing library or export.
    FlacApi();
    bool usable() const;
};

// The process-wide binding, built on the first call.
FlacApi& flac_api();

// The text of the "FLAC input: " line of --features.
std::string flac_feature_status();

}  // namespace tq::ac3

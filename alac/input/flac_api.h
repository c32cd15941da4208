// The libFLAC stream decoder functions tq-alac reads FLAC input with, bound
// by name at run time from the library platform/flac_library.h finds (a copy
// beside the program wins, else the system's copy). main binds it before it
// looks at its arguments and holds it until it returns; a missing library or
// export only makes FLAC input unavailable.
#pragma once

#include <FLAC/stream_decoder.h>

#include <string>

#include "platform/dynamic_library.h"

namespace tq {

// The loaded library and its twelve decoder functions (the types are
// libFLAC's own, taken from its header; nothing is linked against it). FLAC
// is usable only when every one of them was found (`ready`); otherwise the
// library is closed again and every pointer stays null. Move-only; the
// library is closed when the FlacApi is destroyed.
struct FlacApi {
    platform::DynamicLibrary module;
    decltype(&FLAC__stream_decoder_new) decoder_new = nullptr;
    decltype(&FLAC__stream_decoder_delete) decoder_delete = nullptr;
    decltype(&FLAC__stream_decoder_init_file) init_file = nullptr;
    decltype(&FLAC__stream_decoder_process_until_end_of_metadata) process_until_end_of_metadata = nullptr;
    decltype(&FLAC__stream_decoder_process_until_end_of_stream) process_until_end_of_stream = nullptr;
    decltype(&FLAC__stream_decoder_finish) finish = nullptr;
    decltype(&FLAC__stream_decoder_get_channels) get_channels = nullptr;
    decltype(&FLAC__stream_decoder_get_bits_per_sample) get_bits_per_sample = nullptr;
    decltype(&FLAC__stream_decoder_get_sample_rate) get_sample_rate = nullptr;
    decltype(&FLAC__stream_decoder_get_blocksize) get_blocksize = nullptr;
    decltype(&FLAC__stream_decoder_get_total_samples) get_total_samples = nullptr;
    decltype(&FLAC__stream_decoder_get_resolved_state_string) get_resolved_state_string = nullptr;
    // Optional: switches on the MD5 check of the decoded audio when the
    // library has it (every libFLAC release does); not one of the twelve.
    decltype(&FLAC__stream_decoder_set_md5_checking) set_md5_checking = nullptr;
    // Full path of the file the loader mapped (what --features prints); when
    // no library loaded, the path or name last tried.
    std::string library_path;
    bool ready = false;
};

// Loads libFLAC and resolves the twelve functions in the order above (each
// is looked up even after one is missing). Always returns a binding.
FlacApi bind_flac_decoder_api();

// The binding exists and every function was found.
bool flac_decoder_api_ready(const FlacApi* api);

}  // namespace tq

#include "alac/input/flac_api.h"

#include <dlfcn.h>

#include <string>
#include <utility>

#include "platform/flac_library.h"

namespace tq {

namespace {

// The file the dynamic loader actually mapped for the library that holds
// `symbol`: a library loaded by name is reported by its full path.
std::string mapped_file_of(const void* symbol) {
    Dl_info info{};
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

}  // namespace

FlacApi bind_flac_decoder_api() {
    platform::FlacLibraryLoad load = platform::load_flac_library();
    FlacApi api;
    api.library_path = load.path;
    if (!load.library.is_open()) return api;

    const platform::DynamicLibrary& lib = load.library;
    bool all = true;
    all &= lib.bind("FLAC__stream_decoder_new", api.decoder_new);
    all &= lib.bind("FLAC__stream_decoder_delete", api.decoder_delete);
    all &= lib.bind("FLAC__stream_decoder_init_file", api.init_file);
    all &= lib.bind("FLAC__stream_decoder_process_until_end_of_metadata", api.process_until_end_of_metadata);
    all &= lib.bind("FLAC__stream_decoder_process_until_end_of_stream", api.process_until_end_of_stream);
    all &= lib.bind("FLAC__stream_decoder_finish", api.finish);
    all &= lib.bind("FLAC__stream_decoder_get_channels", api.get_channels);
    all &= lib.bind("FLAC__stream_decoder_get_bits_per_sample", api.get_bits_per_sample);
    all &= lib.bind("FLAC__stream_decoder_get_sample_rate", api.get_sample_rate);
    all &= lib.bind("FLAC__stream_decoder_get_blocksize", api.get_blocksize);
    all &= lib.bind("FLAC__stream_decoder_get_total_samples", api.get_total_samples);
    all &= lib.bind("FLAC__stream_decoder_get_resolved_state_string", api.get_resolved_state_string);
    if (!all) {
        // All twelve or none: a partial library is not used at all (it is
        // closed when `load` goes out of scope).
        FlacApi unusable;
        unusable.library_path = load.path;
        return unusable;
    }
    lib.bind("FLAC__stream_decoder_set_md5_checking", api.set_md5_checking);
    const std::string mapped = mapped_file_of(reinterpret_cast<const void*>(api.decoder_new));
    if (!mapped.empty()) api.library_path = mapped;
    api.module = std::move(load.library);
    api.ready = true;
    return api;
}

bool flac_decoder_api_ready(const FlacApi* api) { return api != nullptr && api->ready; }

}  // namespace tq

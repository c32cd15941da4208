/*
 * Opens libFLAC at run time and resolves the stream decoder functions needed to read FLAC input
 * into a FlacApi. It fails with a std::runtime_error that names the library when the library
 * cannot be loaded or lacks one of the functions.
 */
#include "dts/flac/flac_api.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/flac_library.h"

namespace tq::dts {

namespace {

// Fn is deduced from the FlacApi field, so each symbol is bound with its libFLAC type. On failure
// the message names both the library and the symbol.
template <typename Fn>
void bind_required(const platform::DynamicLibrary& module, const char* name, Fn*& out) {
    if (!module.bind(name, out)) {
        throw std::runtime_error(std::string(platform::kFlacLibraryName) + " missing symbol: " + name);
    }
}

}  // namespace

FlacApi load_libflac() {
    platform::FlacLibraryLoad load = platform::load_flac_library();
    if (!load.library.is_open()) {
        throw std::runtime_error(std::string("FLAC input requires ") + platform::kFlacLibraryName +
                                 " beside tq-dts");
    }
    // The library moves into api before any binding, so when a symbol is missing the exception
    // leaves while api owns the library, and api's destructor closes it.
    FlacApi api;
    api.module = std::move(load.library);
    bind_required(api.module, "FLAC__stream_decoder_new", api.decoder_new);
    bind_required(api.module, "FLAC__stream_decoder_delete", api.decoder_delete);
    bind_required(api.module, "FLAC__stream_decoder_set_md5_checking", api.set_md5_checking);
    bind_required(api.module, "FLAC__stream_decoder_init_file", api.init_file);
    bind_required(api.module, "FLAC__stream_decoder_process_until_end_of_stream", api.process_until_end_of_stream);
    bind_required(api.module, "FLAC__stream_decoder_finish", api.finish);
    bind_required(api.module, "FLAC__stream_decoder_get_channels", api.get_channels);
    bind_required(api.module, "FLAC__stream_decoder_get_bits_per_sample", api.get_bits_per_sample);
    bind_required(api.module, "FLAC__stream_decoder_get_sample_rate", api.get_sample_rate);
    bind_required(api.module, "FLAC__stream_decoder_get_blocksize", api.get_blocksize);
    return api;
}

}  // namespace tq::dts

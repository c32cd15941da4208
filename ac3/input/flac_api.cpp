/*
 * Binds libFLAC at run time and records why FLAC is unavailable when that fails. The constructor
 * loads the library, binds the five required decoder exports and closes the module if any is
 * missing, then binds the two optional exports without checking them. usable() reports the result,
 * flac_api() builds one binding on first call and returns it after that, and flac_feature_status()
 * turns the result into text.
 */
#include "ac3/input/flac_api.h"

#include <exception>
#include <utility>

#include "platform/flac_library.h"

namespace tq::ac3 {

FlacApi::FlacApi() {
    platform::FlacLibraryLoad load = platform::load_flac_library();
    // When loading fails, `module` is never assigned, so usable() stays false and only `error`
    // explains why.
    if (!load.library.is_open()) {
        if (load.found_beside_executable) {
            error = std::string("libFLAC runtime library beside tq-ac3 could not be loaded: ") + load.error;
        } else {
            error = "libFLAC runtime library was not found beside tq-ac3 or in the system library search path";
        }
        return;
    }
    module = std::move(load.library);
    auto require = [&](const char* name, auto*& out) {
        // Once one export is missing the rest are skipped, so `error` names the first missing
        // export only.
        if (!error.empty()) return;
        if (!module.bind(name, out)) error = std::string("libFLAC missing required export: ") + name;
    };
    require("FLAC__stream_decoder_new", stream_decoder_new);
    require("FLAC__stream_decoder_delete", stream_decoder_delete);
    require("FLAC__stream_decoder_init_file", stream_decoder_init_file);
    require("FLAC__stream_decoder_process_until_end_of_stream", stream_decoder_process_until_end_of_stream);
    require("FLAC__stream_decoder_finish", stream_decoder_finish);
    if (!error.empty()) {
        // Closing the module makes usable() false even though some required pointers may already
        // be bound.
        module.close();
        return;
    }
    // A failed optional bind is ignored; read_flac_file tests these pointers for null before
    // calling them.
    module.bind("FLAC__stream_decoder_set_md5_checking", stream_decoder_set_md5_checking);
    module.bind("FLAC__stream_decoder_get_resolved_state_string", stream_decoder_get_resolved_state_string);
}

bool FlacApi::usable() const {
    return module.is_open() && stream_decoder_new && stream_decoder_delete && stream_decoder_init_file &&
           stream_decoder_process_until_end_of_stream && stream_decoder_finish;
}

FlacApi& flac_api() {
    // A function-local static, so it is built once on the first call, with initialisation safe
    // across threads; if the constructor throws, a later call tries again.
    static FlacApi api;
    return api;
}

std::string flac_feature_status() {
    try {
        return flac_api().usable() ? "enabled (runtime libFLAC)"
                                   : std::string("unavailable (place ") + platform::kFlacLibraryName + " beside tq-ac3)";
    } catch (...) {
        return "unavailable (runtime loader error)";
    }
}

}  // namespace tq::ac3

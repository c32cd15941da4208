/*
 * Binds libFLAC by symbol name into one process-wide record holding the function table, the open
 * library handle, and the cached outcome and message of the first load. flac_library_load fills
 * the record once, and flac_api, flac_library_error and the metadata helpers read it.
 * flac_library_unload closes the handle and clears the table. The Vorbis-comment builder goes
 * through the bound table, reports failures in the caller's buffer and deletes any half-built
 * object.
 */
#include "hdcd/flac/flac_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/flac_library.h"

namespace tq::hdcd {

namespace {

// attempted is set before the load is tried, so a failed load is not retried; result becomes 1
// only when every symbol is bound, and error holds the cached message.
struct FlacBinding {
    FlacApi api{};
    platform::DynamicLibrary module;
    int attempted = 0;
    int result = 0;
    char error[256] = {0};
};

// A function-local static, built on the first call and shared by every entry point here.
FlacBinding& binding() {
    static FlacBinding instance;
    return instance;
}

// "Unable to load ..." with the loader's text, trailing line ends, blanks and
// periods stripped so the sentence ends with exactly one period.
void describe_load_failure(const platform::FlacLibraryLoad& load, char* out, int out_size) {
    std::string text = load.error;
    while (!text.empty() && std::strchr("\r\n .", text.back()) != nullptr) text.pop_back();
    // Text made only of line ends, blanks or periods empties out and gets the message without
    // parentheses.
    if (text.empty()) {
        std::snprintf(out, static_cast<size_t>(out_size), "Unable to load %s.", platform::kFlacLibraryName);
    } else {
        std::snprintf(out, static_cast<size_t>(out_size), "Unable to load %s (%s).", platform::kFlacLibraryName,
                      text.c_str());
    }
}

template <typename Fn>
bool bind_one(const platform::DynamicLibrary& library, const char* name, Fn*& slot, const char*& missing) {
    // Once a name is recorded as missing, later calls skip binding, so missing keeps the first
    // absent export in call order.
    if (missing != nullptr) return false;
    if (!library.bind(name, slot)) missing = name;
    return missing == nullptr;
}

bool bind_all(const platform::DynamicLibrary& lib, FlacApi& a, const char*& missing) {
    missing = nullptr;
    bind_one(lib, "FLAC__stream_decoder_new", a.stream_decoder_new, missing);
    bind_one(lib, "FLAC__stream_decoder_delete", a.stream_decoder_delete, missing);
    bind_one(lib, "FLAC__stream_decoder_set_md5_checking", a.stream_decoder_set_md5_checking, missing);
    bind_one(lib, "FLAC__stream_decoder_set_metadata_respond", a.stream_decoder_set_metadata_respond, missing);
    bind_one(lib, "FLAC__stream_decoder_init_file", a.stream_decoder_init_file, missing);
    bind_one(lib, "FLAC__stream_decoder_process_single", a.stream_decoder_process_single, missing);
    bind_one(lib, "FLAC__stream_decoder_process_until_end_of_metadata",
             a.stream_decoder_process_until_end_of_metadata, missing);
    bind_one(lib, "FLAC__stream_decoder_get_state", a.stream_decoder_get_state, missing);
    bind_one(lib, "FLAC__stream_decoder_finish", a.stream_decoder_finish, missing);
    bind_one(lib, "FLAC__stream_encoder_new", a.stream_encoder_new, missing);
    bind_one(lib, "FLAC__stream_encoder_delete", a.stream_encoder_delete, missing);
    bind_one(lib, "FLAC__stream_encoder_set_channels", a.stream_encoder_set_channels, missing);
    bind_one(lib, "FLAC__stream_encoder_set_bits_per_sample", a.stream_encoder_set_bits_per_sample, missing);
    bind_one(lib, "FLAC__stream_encoder_set_sample_rate", a.stream_encoder_set_sample_rate, missing);
    bind_one(lib, "FLAC__stream_encoder_set_compression_level", a.stream_encoder_set_compression_level, missing);
    bind_one(lib, "FLAC__stream_encoder_set_verify", a.stream_encoder_set_verify, missing);
    bind_one(lib, "FLAC__stream_encoder_set_total_samples_estimate", a.stream_encoder_set_total_samples_estimate,
             missing);
    bind_one(lib, "FLAC__stream_encoder_set_metadata", a.stream_encoder_set_metadata, missing);
    bind_one(lib, "FLAC__stream_encoder_init_FILE", a.stream_encoder_init_FILE, missing);
    bind_one(lib, "FLAC__stream_encoder_process_interleaved", a.stream_encoder_process_interleaved, missing);
    bind_one(lib, "FLAC__stream_encoder_finish", a.stream_encoder_finish, missing);
    bind_one(lib, "FLAC__metadata_object_clone", a.metadata_object_clone, missing);
    bind_one(lib, "FLAC__metadata_object_delete", a.metadata_object_delete, missing);
    bind_one(lib, "FLAC__metadata_object_new", a.metadata_object_new, missing);
    bind_one(lib, "FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair",
             a.metadata_object_vorbiscomment_entry_from_name_value_pair, missing);
    bind_one(lib, "FLAC__metadata_object_vorbiscomment_append_comment",
             a.metadata_object_vorbiscomment_append_comment, missing);
    return missing == nullptr;
}

void copy_error(char* err, int err_size) {
    if (err != nullptr && err_size > 0) std::snprintf(err, static_cast<size_t>(err_size), "%s", binding().error);
}

}  // namespace

const FlacApi& flac_api() { return binding().api; }

int flac_library_load() {
    FlacBinding& b = binding();
    // Later calls return the cached result, whether the first attempt succeeded or failed.
    if (b.attempted) return b.result;
    b.api = FlacApi{};
    b.attempted = 1;
    b.result = 0;
    b.error[0] = '\0';

    platform::FlacLibraryLoad load = platform::load_flac_library();
    if (!load.library.is_open()) {
        describe_load_failure(load, b.error, sizeof b.error);
        return 0;
    }
    const char* missing = nullptr;
    // On a missing export the partly filled table is cleared and the library closed, so no pointer
    // into it is left in the table.
    if (!bind_all(load.library, b.api, missing)) {
        std::snprintf(b.error, sizeof b.error, "%s is missing required export: %s", platform::kFlacLibraryName,
                      missing);
        b.api = FlacApi{};
        load.library.close();
        return 0;
    }
    // The handle moves into the record so the library stays open while the table's pointers are in
    // use.
    b.module = std::move(load.library);
    b.result = 1;
    return 1;
}

int flac_library_available() { return flac_library_load(); }

const char* flac_library_error() {
    // Loads first, so the message reflects a real attempt rather than the empty initial text.
    if (!binding().attempted) flac_library_load();
    return binding().error;
}

void flac_library_unload() {
    FlacBinding& b = binding();
    // attempted and result are left as they are; only the handle and the table are cleared.
    b.module.close();
    b.api = FlacApi{};
}

FLAC__StreamMetadata* flac_make_vorbis_comment(const char** names, const char** values, int count, char* err,
                                               int err_size) {
    // A failed load copies the cached message into err when a buffer is given.
    if (!flac_library_load()) {
        copy_error(err, err_size);
        return nullptr;
    }
    const FlacApi& api = flac_api();
    FLAC__StreamMetadata* object = api.metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (object == nullptr) {
        std::snprintf(err, static_cast<size_t>(err_size), "Unable to allocate FLAC Vorbis-comment metadata.");
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        // Pairs with a null name, a null value or an empty value are skipped without error.
        if (names[i] == nullptr || values[i] == nullptr || values[i][0] == '\0') continue;
        FLAC__StreamMetadata_VorbisComment_Entry entry{};
        // Each failure deletes the object built so far, so the caller never receives a partial
        // one.
        if (!api.metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, names[i], values[i])) {
            std::snprintf(err, static_cast<size_t>(err_size), "Unable to create FLAC metadata field %s.", names[i]);
            api.metadata_object_delete(object);
            return nullptr;
        }
        // Without copying, the object takes the entry's bytes only on success.
        if (!api.metadata_object_vorbiscomment_append_comment(object, entry, false)) {
            std::free(entry.entry);
            std::snprintf(err, static_cast<size_t>(err_size), "Unable to append FLAC metadata field %s.", names[i]);
            api.metadata_object_delete(object);
            return nullptr;
        }
    }
    // The caller releases the object with flac_metadata_free.
    return object;
}

void flac_metadata_free(FLAC__StreamMetadata* object) {
    // Skips the delete when no load succeeded or the table was cleared by flac_library_unload.
    if (object != nullptr && binding().result && binding().api.metadata_object_delete != nullptr) {
        binding().api.metadata_object_delete(object);
    }
}

}  // namespace tq::hdcd

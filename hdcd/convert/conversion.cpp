#include "hdcd/convert/conversion.h"

#include <strings.h>

#include <cstdio>
#include <optional>
#include <string>

#include "hdcd/convert/cancel.h"
#include "hdcd/convert/conversion_options.h"
#include "hdcd/convert/eac_temp_path.h"
#include "hdcd/cli/path_suffix.h"
#include "hdcd/convert/file_names.h"
#include "hdcd/flac/flac_api.h"
#include "hdcd/jobs/decode_jobs.h"
#include "hdcd/jobs/precheck.h"
#include "hdcd/jobs/preserve_job.h"
#include "platform/file_identity.h"
#include "platform/staged_output.h"

namespace tq::hdcd {

namespace {

// --eac with the input as output (by name, letter case ignored, or by being
// the same file under another name): the job writes a temporary file that
// then replaces the output.
int is_in_place(const HdcdOptions& o) {
    const std::string in = platform::absolute_lexical_path(o.input);
    const std::string out = platform::absolute_lexical_path(o.output);
    const int same_name = (!in.empty() && !out.empty()) ? strcasecmp(in.c_str(), out.c_str()) == 0
                                                        : strcasecmp(o.input, o.output) == 0;
    return same_name || platform::same_existing_file(o.input, o.output);
}

// The container follows the requested output's name, whatever the name of
// the file written meanwhile.
int run_job(const HdcdOptions& o, const char* target, FLAC__StreamMetadata* comment) {
    if (o.preserve) return preserve_hdcd_copy(o.input, target, o.output, o.quiet, o.overwrite);
    const int output_is_flac = has_suffix_nocase(o.output, ".flac");
    if (has_suffix_nocase(o.input, ".flac")) {
        return decode_flac_input(o.input, target, output_is_flac, o.quiet, o.overwrite, comment);
    }
    if (output_is_flac) return decode_wav_to_flac(o.input, target, o.quiet, o.overwrite, comment);
    return decode_wav_to_wav(o.input, target, o.quiet, o.overwrite);
}

// After the checks: the pre-check, the job, and for EAC the move into place.
// `eac` is the temporary file the job writes in place of the output; null
// when the job writes the output itself.
int convert(const HdcdOptions& o, platform::StagedOutput* eac, FLAC__StreamMetadata* comment) {
    const std::string temp_path = eac != nullptr ? eac->temporary_name().string() : std::string();
    const char* target = eac != nullptr ? temp_path.c_str() : o.output;
    const int found = check_for_hdcd(o.input, o.quiet);
    if (found == 0) {
        std::fprintf(stderr, "HDCD detected: No\n");
        std::fprintf(stderr, "Error: no valid HDCD signalling was detected.\n");
        std::fprintf(stderr, "No output file was created.\n");
        return 2;
    }
    if (found == -2) return cancelled_exit_code();
    if (found < 0) return 1;

    // On every failure below the temporary file goes with `eac`.
    const int job = run_job(o, target, comment);
    if (job != 0) return job;
    if (eac != nullptr) {
        if (!file_exists_nonempty(target)) {
            std::fprintf(stderr, "Error: EAC temporary output is missing or empty.\n");
            return 1;
        }
        std::string error;
        if (!eac->commit(&error)) {
            std::fprintf(stderr, "Error: could not move EAC temporary output into place (%s).\n", error.c_str());
            return 1;
        }
    }
    if (o.eac && !file_exists_nonempty(o.output)) {
        std::fprintf(stderr, "Error: EAC requested output was not created or is empty.\n");
        return 1;
    }
    return 0;
}

}  // namespace

int run_conversion(int argc, char** argv) {
    HdcdOptions o;
    int exit_code = 1;
    if (!parse_conversion_options(argc, argv, &o, &exit_code)) return exit_code;

    const int in_place = o.eac && is_in_place(o);
    // Writing the output would destroy the input before it is read.
    if (!in_place && platform::same_existing_file(o.input, o.output)) {
        std::fprintf(stderr, "Error: Input and output must be different files.\n");
        return 1;
    }
    if (tag_set_has_values(&o.tags) && !has_suffix_nocase(o.output, ".flac") && !o.quiet) {
        std::fprintf(stderr, "Note: metadata options are ignored for WAV/RF64 output.\n");
    }
    // A signal from here on removes the temporary files of this run.
    platform::install_staged_output_cleanup();
    std::optional<platform::StagedOutput> eac;
    if (in_place) {
        eac.emplace(o.output, eac_temporary_name());
        if (!eac->open()) {
            std::fprintf(stderr, "Error: could not create a safe EAC temporary output path.\n");
            return 1;
        }
    }

    FLAC__StreamMetadata* comment = nullptr;
    if (tag_set_has_values(&o.tags) && has_suffix_nocase(o.output, ".flac")) {
        char err[256] = {0};
        comment = tag_set_to_vorbis_comment(&o.tags, err, sizeof err);
        if (comment == nullptr) {
            std::fprintf(stderr, "Error: %s\n", err);
            return 1;
        }
    }
    const int result = convert(o, eac ? &*eac : nullptr, comment);
    flac_metadata_free(comment);
    return result;
}

}  // namespace tq::hdcd

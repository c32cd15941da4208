#include "hdcd/convert/conversion.h"

#include <strings.h>

#include <cstdio>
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
#include "platform/output_policy.h"
#include "platform/staged_output.h"

namespace tq::hdcd {

namespace {

// --eac with the input as output (by name, letter case ignored, or by being
// the same file under another name): converted in place, the new file
// replacing the input once complete (the staged output's temporary file is
// "<stem>.tq-hdcd-eac.tmp<ext>" beside it).
int is_in_place(const HdcdOptions& o) {
    const std::string in = platform::absolute_lexical_path(o.input);
    const std::string out = platform::absolute_lexical_path(o.output);
    const int same_name = (!in.empty() && !out.empty()) ? strcasecmp(in.c_str(), out.c_str()) == 0
                                                        : strcasecmp(o.input, o.output) == 0;
    return same_name || platform::same_existing_file(o.input, o.output);
}

// The container of the output the job writes: null when the job itself
// refuses the name (--preserve-hdcd with neither .wav nor .flac).
const char* output_container(const HdcdOptions& o) {
    if (has_suffix_nocase(o.output, ".flac")) return "FLAC";
    if (o.preserve && !has_suffix_nocase(o.output, ".wav")) return nullptr;
    return "WAVE";
}

// Both containers have sizes written over their heads at the end (WAVE's
// chunk sizes, FLAC's STREAMINFO): a pipe standing at the output is refused
// before the input is read. Without --overwrite it is refused as an existing
// output, by the job.
// Before that, an output that is the input is refused (unless it is the
// in-place EAC conversion, which replaces the input once complete), and an
// output path no write can take.
int refuses_output(const HdcdOptions& o, int in_place) {
    const char* container = output_container(o);
    platform::OutputRules rules = {in_place ? "" : "Error: Input and output must be different files.",
                                   "Error: Unable to create output file: ", ".", ""};
    if (o.overwrite && container != nullptr) {
        rules.not_seekable =
            std::string("Error: Output is not seekable; ") + container + " output needs a file that can be rewritten.";
    }
    const std::string refused = platform::output_refusal_text(o.input, o.output, rules);
    if (refused.empty()) return 0;
    std::fprintf(stderr, "%s\n", refused.c_str());
    return 1;
}

int run_job(const HdcdOptions& o, const OutputStaging& staging, FLAC__StreamMetadata* comment) {
    if (o.preserve) return preserve_hdcd_copy(o.input, o.output, o.quiet, o.overwrite, staging);
    const int output_is_flac = has_suffix_nocase(o.output, ".flac");
    if (has_suffix_nocase(o.input, ".flac")) {
        return decode_flac_input(o.input, o.output, output_is_flac, o.quiet, o.overwrite, comment, staging);
    }
    if (output_is_flac) return decode_wav_to_flac(o.input, o.output, o.quiet, o.overwrite, comment, staging);
    return decode_wav_to_wav(o.input, o.output, o.quiet, o.overwrite, staging);
}

// After the checks: the pre-check, then the job, which writes its output
// through one staged file and moves it into place.
int convert(const HdcdOptions& o, int in_place, FLAC__StreamMetadata* comment) {
    const int found = check_for_hdcd(o.input, o.quiet);
    if (found == 0) {
        std::fprintf(stderr, "HDCD detected: No\n");
        std::fprintf(stderr, "Error: no valid HDCD signalling was detected.\n");
        std::fprintf(stderr, "No output file was created.\n");
        return 2;
    }
    if (found == -2) return cancelled_exit_code();
    if (found < 0) return 1;

    const OutputStaging staging = {in_place ? eac_temporary_name() : platform::hidden_temporary_name("tq-hdcd"),
                                   in_place};
    const int job = run_job(o, staging, comment);
    if (job != 0) return job;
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
    // Writing the output would destroy the input before it is read; only the
    // in-place EAC conversion, which replaces the input once complete, may.
    if (refuses_output(o, in_place)) return 1;
    if (tag_set_has_values(&o.tags) && !has_suffix_nocase(o.output, ".flac") && !o.quiet) {
        std::fprintf(stderr, "Note: metadata options are ignored for WAV/RF64 output.\n");
    }
    // A signal from here on removes the temporary file of this run.
    platform::install_staged_output_cleanup();

    FLAC__StreamMetadata* comment = nullptr;
    if (tag_set_has_values(&o.tags) && has_suffix_nocase(o.output, ".flac")) {
        char err[256] = {0};
        comment = tag_set_to_vorbis_comment(&o.tags, err, sizeof err);
        if (comment == nullptr) {
            std::fprintf(stderr, "Error: %s\n", err);
            return 1;
        }
    }
    const int result = convert(o, in_place, comment);
    flac_metadata_free(comment);
    return result;
}

}  // namespace tq::hdcd

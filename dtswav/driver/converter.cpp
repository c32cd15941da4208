#include "dtswav/driver/converter.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

extern "C" {
#include <libavutil/log.h>
}

#include "dtswav/driver/command_line.h"
#include "dtswav/driver/pcm_decode_entry.h"
#include "dtswav/extract/raw_extraction.h"
#include "dtswav/input/dts_sync.h"
#include "dtswav/input/input_loader.h"
#include "dtswav/mux/matroska_mux.h"
#include "dtswav/output/staged_output.h"
#include "dtswav/program_info.h"
#include "platform/memory_budget.h"
#include "platform/output_policy.h"
#include "suite/rights.h"

namespace tq::dtswav {

namespace fs = std::filesystem;

namespace {

void print_input_report(std::ostream& out, const DtsInput& input) {
    if (input.is_wav_carrier) {
        out << "Input: DTS-in-WAV carrier, " << input.sample_rate << " Hz, " << input.bits_per_sample << "-bit, "
            << input.channels << " ch\n";
    } else {
        out << "Input: raw DTS elementary stream\n";
    }
    out << "DTS detected: Yes\n";
    out << "Packing: " << packing_name(input.packing) << "\n";
    out << "First sync: byte " << input.sync_offset << "\n";
}

void require_no_tags(const TagSet& tags) {
    if (!tags.is_empty()) throw std::runtime_error("tagging is supported for FLAC or Matroska output only");
}

void dispatch(std::ostream& out, const DtsConvertOptions& options, const fs::path& output) {
    const std::string extension = output_extension_lower(output);
    const bool quiet = options.quiet;
    if (extension == ".dts") {
        require_no_tags(options.tags);
        if (!quiet) out << "Operation: lossless DTS bitstream extraction\n";
        write_raw_dts(output, options.input, options.overwrite, quiet);
    } else if (extension == ".mka") {
        if (!quiet) out << "Operation: lossless DTS -> Matroska mux\n";
        mux_dts_to_matroska(output, options.input, options.overwrite, quiet, options.tags);
    } else if (extension == ".flac") {
        if (!quiet) out << "Operation: DTS decode -> multichannel FLAC\n";
        decode_dts_to_pcm24(options.input, output, true, options.overwrite, quiet, options.tags);
    } else if (extension == ".wav") {
        require_no_tags(options.tags);
        if (!quiet) out << "Operation: DTS decode -> multichannel PCM WAV\n";
        decode_dts_to_pcm24(options.input, output, false, options.overwrite, quiet, TagSet{});
    } else {
        throw std::runtime_error("unsupported output extension; use .dts, .mka, .flac or .wav");
    }
}

// WAVE and FLAC outputs have their sizes written over their heads once the
// audio is decoded (the RIFF and data sizes, STREAMINFO's sample count): a
// pipe cannot take them, and is refused before the input is read rather than
// after the whole stream went into it. Raw DTS and Matroska stream through
// one (Matroska then without its duration and cues, as FFmpeg writes a live
// stream). Without --overwrite anything at the output is refused as it stands.
// Before all that, and before anything is opened for writing: an output that
// is the input (the same name, a hard link, a link to it) would destroy the
// stream it is made from.
void refuse_output(const DtsConvertOptions& options) {
    if (options.scan || options.positional.size() < 2) return;
    const fs::path output(options.positional[1]);
    const std::string extension = output_extension_lower(output);
    const char* format = extension == ".wav" ? "WAV" : extension == ".flac" ? "FLAC" : nullptr;
    platform::OutputRules rules = {"input and output must be different files", "unable to create output file: ", "",
                                   ""};
    if (format != nullptr && options.overwrite) {
        rules.not_seekable =
            std::string("output is not seekable; ") + format + " output needs a file that can be rewritten";
    }
    const std::string refused = platform::output_refusal_text(options.positional[0], options.positional[1], rules);
    if (!refused.empty()) throw std::runtime_error(refused);
}

// How many whole copies of the stream a run holds at once: the input, and
// for raw extraction and Matroska muxing the extracted stream or the packets
// beside it (decoding and --scan keep only the input).
unsigned stream_copies_held(const DtsConvertOptions& options) {
    if (options.scan || options.positional.size() < 2) return 1;
    const std::string extension = output_extension_lower(fs::path(options.positional[1]));
    return extension == ".dts" || extension == ".mka" ? 2 : 1;
}

// A device or pipe written in place has no size to look at; its writes were
// checked as they went.
void check_output_written(const fs::path& output) {
    std::error_code ec;
    const fs::file_status status = fs::status(output, ec);
    if (!fs::exists(status)) throw std::runtime_error("conversion completed without creating the requested output file");
    if (!fs::is_regular_file(status) && !fs::is_directory(status)) return;
    const std::uintmax_t size = fs::file_size(output, ec);
    if (ec || size == 0) throw std::runtime_error("requested output file is empty or unreadable");
}

}  // namespace

int run_dts_wav(int argc, char** argv) {
    std::ostream& out = std::cout;
    std::ostream& err = std::cerr;
    if (argc < 2) {
        out << usage_text();
        return 1;
    }
    platform::install_staged_output_cleanup();
    DtsConvertOptions options;
    try {
        switch (parse_command_line(argc, argv, options)) {
            case CommandAction::kVersion: out << kVersionLine << "\n"; return 0;
            case CommandAction::kHelp: out << usage_text(); return 0;
            case CommandAction::kRun: break;
        }
        // FFmpeg's own log lines stay off the report: errors only, and none when quiet.
        av_log_set_level(options.quiet ? AV_LOG_QUIET : AV_LOG_ERROR);
        if (!options.quiet) out << kBanner << "\n" << kRightsLine << "\n\n";
        if (options.positional.empty()) throw std::runtime_error("no input file specified");
        if (options.eac) {
            if (options.positional.size() != 2) {
                throw std::runtime_error("--eac requires exactly one input file and one output file");
            }
            options.eac_output = fs::path(options.positional[1]);
            StagedOutput::remove_failed_outputs_written_in_place();
        }
        refuse_output(options);
        options.input = load_dts_input(fs::path(options.positional[0]), platform::decoded_audio_memory_budget(),
                                       stream_copies_held(options));
        if (!options.quiet) print_input_report(out, options.input);
        if (options.scan) return 0;
        if (options.positional.size() < 2) throw std::runtime_error("no output file specified");
        const fs::path output(options.positional[1]);
        dispatch(out, options, output);
        check_output_written(output);
        if (!options.quiet) out << "\nConversion complete.\n";
        return 0;
    } catch (const std::exception& e) {
        // --eac's failed output is gone by now: the staging removed its
        // temporary file, or the output it wrote in place. A file at the
        // output that this run did not write (one another run made
        // meanwhile) is never removed.
        out.flush();
        err << "Error: " << e.what() << "\n"
            << "No output file should be trusted if conversion was interrupted.\n";
        return 2;
    }
}

}  // namespace tq::dtswav

/*
 * Runs the HDCD decode jobs for WAVE and FLAC input and output along one shared path, with only a
 * DecodeTexts table and the container flag differing between them. Each entry point picks its
 * table and calls run_decode, which checks that the output may be written, opens the PcmSource,
 * and accepts only 16-bit samples in a 16-bit container. decode_open_input then starts an
 * HdcdDecoder at the source's rate and hands run_job a 24-bit output together with two callbacks:
 * one prints the header once the sink exists, the other decodes each block in place. The summary
 * is printed only on success when not quiet, and the source is closed on every path once it is
 * open.
 */
#include "hdcd/jobs/decode_jobs.h"

#include <cstdio>

#include "hdcd/core/hdcd_decoder.h"
#include "hdcd/cli/usage.h"
#include "hdcd/jobs/job_steps.h"
#include "hdcd/drivers/hdcd_report.h"

namespace tq::hdcd {

namespace {

// What differs between the three decode jobs: their lines and messages.
struct DecodeTexts {
    const char* depth_refusal;
    const char* input_line;   // "%u" rate
    const char* output_line;  // "%u" rate, "%s" container
    const char* output_name;  // null: the layout the writer chose
    const char* write_failure;
    const char* finish_failure;
    int wav_notes;            // the two processing lines of the WAVE to WAVE job
};

// With a null output_name, the container printed in the output line comes from the sink.
const DecodeTexts kWavToWav = {
    "Error: Alpha 5 decoding is restricted to original PCM16 input.\n",
    "\nInput:  %u Hz, PCM16, stereo WAV\n",
    "Output: %u Hz, PCM24, stereo %s\n",
    nullptr,
    "\nError writing output.\n",
    "Error: output exceeded RIFF WAV size limit; RF64 is not yet enabled.\n",
    1,
};
const DecodeTexts kFlacToWav = {
    "Error: RC1 decoding remains restricted to original PCM16 HDCD input.\n",
    "\nInput:  %u Hz, PCM16, stereo FLAC\n",
    "Output: %u Hz, PCM24, stereo %s\n",
    "WAV/RF64",
    "\nError writing WAV output.\n",
    "Error finalizing WAV/RF64 output.\n",
    0,
};
// FLAC to FLAC shares the refusal and both lines with FLAC to WAVE, and differs only in its
// container name and failure messages.
const DecodeTexts kFlacToFlac = {
    kFlacToWav.depth_refusal,
    kFlacToWav.input_line,
    kFlacToWav.output_line,
    "FLAC",
    "\nError writing FLAC output.\n",
    "Error finalizing FLAC output.\n",
    0,
};
const DecodeTexts kWavToFlac = {
    kFlacToWav.depth_refusal,
    "\nInput:  %u Hz, PCM16, stereo WAV/RF64\n",
    "Output: %u Hz, PCM24, stereo %s\n",
    "FLAC",
    "\nError writing FLAC output.\n",
    "Error finalizing FLAC output.\n",
    0,
};

// Both widths must be 16: 16-bit samples in a 24-bit container are refused.
int is_pcm16(const PcmSource* s) { return s->bits == 16 && s->container_bits == 16; }

void print_decode_header(const DecodeTexts& t, const PcmSource* source, const PcmSink* sink) {
    print_banner();
    std::printf(t.input_line, source->sample_rate);
    // The output line prints the source's rate, the same value as the input line.
    std::printf(t.output_line, source->sample_rate, t.output_name != nullptr ? t.output_name : pcm_sink_container(sink));
    if (t.wav_notes) {
        std::puts("Peak Extend: TQ-native processing using validated reference transfer data");
        std::puts("Low-Level Gain: TQ-native stereo envelope enabled");
    }
    std::puts("\nDecoding...");
    // The header is flushed so that it appears before the decoding starts.
    std::fflush(stdout);
}

// Reads the decoder's counters after the whole job has run.
void print_decode_result(const HdcdDecoder* decoder) {
    HdcdSummary summary{};
    hdcd_decoder_summary(decoder, &summary);
    print_hdcd_report(&summary);
    std::printf("Peak-expanded PCM samples: %llu\n", static_cast<unsigned long long>(decoder->peak_extended_samples));
    std::printf("Gain-adjusted PCM samples: %llu\n", static_cast<unsigned long long>(decoder->gain_adjusted_samples));
    std::puts("\nComplete.");
}

// Everything after the input is open and known to be 16-bit.
int decode_open_input(PcmSource* source, const char* output, const OutputStaging& staging,
                      int output_is_flac, int quiet, int overwrite, FLAC__StreamMetadata* comment,
                      const DecodeTexts& t) {
    HdcdDecoder decoder;
    hdcd_decoder_init(&decoder, source->sample_rate);
    // The output is always 24-bit, and the comment block goes through to the output unchanged.
    const JobOutput target = {output, staging, output_is_flac, 24, comment, t.write_failure, t.finish_failure,
                              overwrite};
    const int result = run_job(
        source, target, quiet, [&](const PcmSink* sink) { print_decode_header(t, source, sink); },
        [&decoder](std::int32_t* block, int frames) { hdcd_decode_block(&decoder, block, frames); });
    // run_job returns 0 on success, matching this file's 0-on-success convention.
    if (result == 0 && !quiet) print_decode_result(&decoder);
    return result;
}

int run_decode(const char* input, const char* output, const OutputStaging& staging,
               int output_is_flac, int quiet, int overwrite, FLAC__StreamMetadata* comment, const DecodeTexts& t) {
    // Checked before the input is opened, so a refused output leaves nothing to close.
    if (!output_may_be_written(output, overwrite)) return 1;
    PcmSource source;
    char err[256] = {0};
    if (!pcm_source_open(&source, input, err, sizeof err)) {
        std::fprintf(stderr, "Error: %s\n", err);
        return 1;
    }
    // Starts at failure, so the depth refusal returns 1 without running a job.
    int result = 1;
    if (!is_pcm16(&source)) {
        std::fputs(t.depth_refusal, stderr);
    } else {
        result = decode_open_input(&source, output, staging, output_is_flac, quiet, overwrite, comment, t);
    }
    pcm_source_close(&source);
    return result;
}

}  // namespace

int decode_wav_to_wav(const char* input, const char* output, int quiet, int overwrite,
                      const OutputStaging& staging) {
    return run_decode(input, output, staging, 0, quiet, overwrite, nullptr, kWavToWav);
}

int decode_flac_input(const char* input, const char* output, int output_is_flac, int quiet, int overwrite,
                      FLAC__StreamMetadata* comment, const OutputStaging& staging) {
    // The table follows the output container, so one FLAC-input entry point covers both outputs.
    return run_decode(input, output, staging, output_is_flac, quiet, overwrite, comment,
                      output_is_flac ? kFlacToFlac : kFlacToWav);
}

int decode_wav_to_flac(const char* input, const char* output, int quiet, int overwrite,
                       FLAC__StreamMetadata* comment, const OutputStaging& staging) {
    return run_decode(input, output, staging, 1, quiet, overwrite, comment, kWavToFlac);
}

}  // namespace tq::hdcd

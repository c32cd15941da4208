#include "hdcd/jobs/decode_jobs.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "hdcd/convert/cancel.h"
#include "hdcd/core/hdcd_decoder.h"
#include "hdcd/drivers/driver_block.h"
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

int is_pcm16(const PcmSource* s) { return s->bits == 16 && s->container_bits == 16; }

void print_decode_header(const DecodeTexts& t, const PcmSource* source, const PcmSink* sink) {
    print_banner();
    std::printf(t.input_line, source->sample_rate);
    std::printf(t.output_line, source->sample_rate, t.output_name != nullptr ? t.output_name : pcm_sink_container(sink));
    if (t.wav_notes) {
        std::puts("Peak Extend: TQ-native processing using validated reference transfer data");
        std::puts("Low-Level Gain: TQ-native stereo envelope enabled");
    }
    std::puts("\nDecoding...");
    std::fflush(stdout);
}

void print_decode_result(const HdcdDecoder* decoder) {
    HdcdSummary summary{};
    hdcd_decoder_summary(decoder, &summary);
    print_hdcd_report(&summary);
    std::printf("Peak-expanded PCM samples: %llu\n", static_cast<unsigned long long>(decoder->peak_extended_samples));
    std::printf("Gain-adjusted PCM samples: %llu\n", static_cast<unsigned long long>(decoder->gain_adjusted_samples));
    std::puts("\nComplete.");
}

// Everything after the input is open and known to be 16-bit.
int decode_open_input(PcmSource* source, const char* output, int output_is_flac, int quiet,
                      FLAC__StreamMetadata* comment, const DecodeTexts& t) {
    std::vector<FLAC__StreamMetadata*> blocks;
    if (output_is_flac) {
        try {
            blocks = flac_output_blocks(source, comment);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "Error: out of memory while preparing FLAC metadata.\n");
            return 1;
        }
    }
    PcmSink sink;
    char err[256] = {0};
    if (!pcm_sink_create(&sink, output, output_is_flac, 24, source->sample_rate, source->frame_total, blocks.data(),
                         static_cast<std::uint32_t>(blocks.size()), kDriverBlockFrames, err, sizeof err)) {
        std::fprintf(stderr, "Error: %s\n", err);
        return 1;
    }
    auto* buffer = static_cast<std::int32_t*>(std::malloc(2 * sizeof(std::int32_t) * kDriverBlockFrames));
    if (buffer == nullptr) {
        std::fprintf(stderr, "Error: out of memory.\n");
        pcm_sink_discard(&sink);
        return 1;
    }
    HdcdDecoder decoder;
    hdcd_decoder_init(&decoder, source->sample_rate);
    install_sigint_handler();
    if (!quiet) print_decode_header(t, source, &sink);

    const JobLoopEnd end = run_block_loop(source, &sink, buffer, kDriverBlockFrames, quiet,
                                          [&decoder](std::int32_t* block, int frames) {
                                              hdcd_decode_block(&decoder, block, frames);
                                          });
    std::free(buffer);
    const char* failure = nullptr;
    if (end == kLoopWriteFailed) failure = t.write_failure;
    if (end == kLoopCancelled) failure = "\nCancelled.\n";
    if (end == kLoopInputFailed) {
        failure = source->is_flac ? "Error while decoding FLAC input.\n" : "Error while reading WAV input.\n";
    }
    if (failure == nullptr && !pcm_sink_finish(&sink)) failure = t.finish_failure;
    if (failure != nullptr) {
        std::fputs(failure, stderr);
        pcm_sink_discard(&sink);
        return 1;
    }
    if (!quiet) print_decode_result(&decoder);
    return 0;
}

int run_decode(const char* input, const char* output, int output_is_flac, int quiet, int overwrite,
               FLAC__StreamMetadata* comment, const DecodeTexts& t) {
    if (!output_may_be_written(output, overwrite)) return 1;
    PcmSource source;
    char err[256] = {0};
    if (!pcm_source_open(&source, input, err, sizeof err)) {
        std::fprintf(stderr, "Error: %s\n", err);
        return 1;
    }
    int result = 1;
    if (!is_pcm16(&source)) {
        std::fputs(t.depth_refusal, stderr);
    } else {
        result = decode_open_input(&source, output, output_is_flac, quiet, comment, t);
    }
    pcm_source_close(&source);
    return result;
}

}  // namespace

int decode_wav_to_wav(const char* input, const char* output, int quiet, int overwrite) {
    return run_decode(input, output, 0, quiet, overwrite, nullptr, kWavToWav);
}

int decode_flac_input(const char* input, const char* output, int output_is_flac, int quiet, int overwrite,
                      FLAC__StreamMetadata* comment) {
    return run_decode(input, output, output_is_flac, quiet, overwrite, comment,
                      output_is_flac ? kFlacToFlac : kFlacToWav);
}

int decode_wav_to_flac(const char* input, const char* output, int quiet, int overwrite,
                       FLAC__StreamMetadata* comment) {
    return run_decode(input, output, 1, quiet, overwrite, comment, kWavToFlac);
}

}  // namespace tq::hdcd

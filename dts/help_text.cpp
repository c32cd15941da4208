/*
 * Prints the command-line help as one fixed block of text to standard output, optionally followed
 * by the developer options; nothing here reads the parsed options, so every option, range and
 * default listed is literal text that has to be kept in step with the option parser by hand.
 */
#include "dts/help_text.h"

#include <iostream>

#include "dts/program_info.h"
#include "suite/rights.h"

namespace tq::dts {

void print_help(bool developer) {
    // All output goes through this one reference, so the help can be sent to another stream by
    // changing only this line.
    std::ostream& out = std::cout;
    // The raw PCM channel orders listed below match the default interleaved orders of the built-in
    // layouts in channel_layout.cpp, with SL/SR standing for the Ls/Rs speakers, and the 1411
    // bitrate is the 1411200 rate that stereo_frame_takes_span24 accepts; these texts and tables
    // must agree if either changes.
    out << kBanner << "\n"
        << tq::kRightsLine << "\n\n"
        << "Usage:\n"
        << "  tq-dts <input.wav> <output.dts> [options]\n"
        << "  tq-dts <input.pcm> <output.dts> --raw --pcm-format <fmt> --sample-rate <Hz> --layout <layout> "
           "[options]\n\n"
        << "Options:\n"
        << "  -b, --bitrate <kbps>     Output bitrate: 768, 1024, 1152 or 1411\n"
        << "                           (1411 maps to 1411.2 kbps; default 768)\n"
        << "      --raw                Input is headerless interleaved PCM\n"
        << "      --pcm-format <fmt>   Raw PCM: s16le, s24le, s32le, f32le\n"
        << "      --sample-rate <Hz>   Raw PCM: 44100 or 48000\n"
        << "      --layout <layout>    Raw PCM: 2.0, 3.0, 4.0, 5.0 or 5.1\n"
        << "      --legacy             Stereo: stable legacy encoder\n"
        << "      --production-candidate\n"
        << "                           Stereo: validated candidate-v2 encoder\n"
        << "      --matrix-decode      Stereo -> TQ L/C/R/S matrix bed, encoded 5.1\n"
        << "      --bass-management    Matrix: LR4 crossover, bass redirected to LFE\n"
        << "      --crossover <Hz>     Bass management crossover, 40..120 (default 80)\n"
        << "      --thx                THX preset: enable LR4 bass management, fixed 80 Hz\n"
        << "      --rear-delay <ms>    Matrix surround delay, 0..40 (default 20)\n"
        << "      --lfe-gain <dB>      Generated LFE gain, -12..+6 (default 0)\n"
        << "  -q, --quiet              Suppress normal status/progress output\n"
        << "  -h, --help               Show this help\n"
        << "      --version            Show version\n"
        << "      --help-dev            Show developer/experimental options\n\n"
        << "WAVE input:\n"
        << "  RIFF/WAVE or RF64/WAVE, 44.1 or 48 kHz\n"
        << "  PCM 16/24/32-bit or IEEE float32\n"
        << "FLAC input:\n"
        << "  Native 44.1/48 kHz, 2.0/3.0/4.0/5.0/5.1\n"
        << "  Requires libFLAC.so.12 beside tq-dts\n"
        << "  Stereo, or 3.0/4.0/5.0/5.1 WAVEFORMATEXTENSIBLE\n\n"
        << "Raw PCM input:\n"
        << "  Interleaved s16le/s24le/s32le/f32le, 44.1 or 48 kHz\n"
        << "  2.0 order: L R\n"
        << "  3.0 order: L R C\n"
        << "  4.0 order: L R SL SR\n"
        << "  5.0 order: L R C SL SR\n"
        << "  5.1 order: L R C LFE SL SR\n\n"
        << "Output:\n"
        << "  DTS Coherent Acoustics Core elementary stream (.dts)\n\n"
        << "Codec policy:\n"
        << "  Stereo defaults to the stable legacy encoder.\n"
        << "  3.0/4.0/5.0/5.1 use the adaptive multichannel Core path.\n";
    // With developer set, the experimental section is appended after the normal text, never
    // printed on its own.
    if (developer) {
        out << "\nDeveloper options:\n"
            << "      --experimental-span24 <mode>\n"
            << "          modes: absolute, absolute-tmode, absolute-jump,\n"
            << "                 candidate, candidate-jump, log, mask\n\n"
            << "Experimental span24 modes are stereo-only.\n";
    }
}

}  // namespace tq::dts

// tq-dts-wav: a DTS stream carried in PCM WAVE (DTS-CD / DTS-in-WAV) or stored
// raw, extracted to .dts, muxed to .mka, or decoded to 24-bit .flac or .wav.
#include "dtswav/driver/converter.h"

int main(int argc, char** argv) { return tq::dtswav::run_dts_wav(argc, argv); }

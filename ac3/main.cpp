// tq-ac3: PCM (WAVE/RF64 or FLAC) to a constant-bitrate AC-3 stream at 48 kHz.
#include "ac3/cli/run.h"

int main(int argc, char** argv) { return tq::ac3::run_tq_ac3(argc, argv); }

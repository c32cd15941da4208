// tq-ac3: PCM (WAVE/RF64 or FLAC) to a constant-bitrate AC-3 stream at 48 kHz.
#include <iostream>

#include "ac3/cli/usage.h"

int main(int argc, char** argv) {
    (void)argv;
    if (argc < 3) {
        tq::ac3::print_ac3_usage(std::cout);
        return 1;
    }
    return 2;
}

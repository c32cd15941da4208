// tq-ac3: PCM (WAVE/RF64 or FLAC) to a constant-bitrate AC-3 stream at 48 kHz.
#include <cstdlib>  // defines __GLIBC__ with glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "ac3/cli/run.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // A frame whose transient detectors fire is coded more than once and heard
    // through a decoder, and all that work (some hundred KiB) is freed at
    // once. glibc would give it back to the system after every such frame
    // and fault it in again for the next; keep freed memory for reuse.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    return tq::ac3::run_tq_ac3(argc, argv);
}

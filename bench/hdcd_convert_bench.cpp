// tq-hdcd conversions as a user runs them on HDCD input: decode WAVE to
// 24-bit WAVE, decode WAVE to 24-bit FLAC, and preserve to 16-bit FLAC, on 1
// and 10 minutes of audio, with `flac -5` on the same input as a yardstick.
// Decoding should cost little beside libFLAC's own encoding, and memory
// should stay flat as the input grows.
//
// The input: the program's own 10-second test file (--make-lle-test), its
// samples repeated to the length wanted (packets keep coming every 1000
// frames, so the pre-check passes and the gain keeps moving).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_program_run.h"
#include "bench/bench_support.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

// A 16-bit stereo RIFF file holding `copies` times the data of `test_file`.
bool write_repeated(const std::string& test_file, const std::string& path, int copies) {
    const std::vector<std::uint8_t> bytes = tq::testing::read_file_bytes(test_file);
    if (bytes.size() <= 44) return false;
    const std::vector<std::uint8_t> data(bytes.begin() + 44, bytes.end());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    std::vector<std::uint8_t> header(bytes.begin(), bytes.begin() + 44);
    const std::uint64_t data_size = static_cast<std::uint64_t>(data.size()) * static_cast<std::uint64_t>(copies);
    const std::uint32_t riff = static_cast<std::uint32_t>(data_size + 36);
    for (int i = 0; i < 4; ++i) {
        header[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff >> (8 * i));
        header[40 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(data_size >> (8 * i));
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    for (int c = 0; c < copies && ok; ++c) ok = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(argc, argv, {})) return 0;
    const std::string flac = tq::testing::find_program("flac");
    const std::string program = TQ_PROGRAM_EXE;
    tq::testing::TempDir dir;
    const std::string test_file = dir.file("lle.wav");
    if (tq::testing::run_process({program, "--make-lle-test", test_file}).exit_code != 0) {
        std::printf("could not write the HDCD test file\n");
        return 1;
    }
    const std::string wav = dir.file("in.wav");
    for (const int minutes : {1, 10}) {
        if (!write_repeated(test_file, wav, 6 * minutes)) {
            std::printf("could not write the %d-minute input\n", minutes);
            return 1;
        }
        const double seconds = 60.0 * minutes;
        const std::string name = "hdcd_convert (16-bit 2.0 44.1 kHz HDCD, " + std::to_string(minutes) + " min)";
        tq::bench::run_and_print(name, "decode to WAV", seconds,
                                 {program, wav, dir.file("out.wav"), "--quiet", "--overwrite"});
        tq::bench::run_and_print(name, "decode to FLAC", seconds,
                                 {program, wav, dir.file("out.flac"), "--quiet", "--overwrite"});
        tq::bench::run_and_print(name, "preserve to FLAC", seconds,
                                 {program, wav, dir.file("keep.flac"), "--preserve-hdcd", "--quiet", "--overwrite"});
        if (flac.empty()) {
            tq::bench::print_detail("flac is not installed: no yardstick");
        } else {
            tq::bench::run_and_print(name, "flac -5", seconds,
                                     {flac, "-5", "-f", "-s", "-o", dir.file("yard.flac"), wav});
        }
    }
    return 0;
}

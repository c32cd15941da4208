#include "testing/flac_fixture.h"

#include <stdexcept>

namespace tq::testing {

ProcessResult encode_flac_with_tool(const std::string& wav, const std::string& flac,
                                    const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"flac", "-s", "-f"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-o", flac, wav});
    return run_process(argv);
}

std::size_t flac_audio_offset(const std::vector<std::uint8_t>& bytes) {
    std::size_t pos = 4;  // "fLaC"
    for (;;) {
        // Block header: last-block flag and type in one byte, 24-bit length.
        if (pos + 4 > bytes.size()) throw std::runtime_error("truncated FLAC metadata");
        const bool last = (bytes[pos] & 0x80) != 0;
        const std::size_t length =
            (std::size_t{bytes[pos + 1]} << 16) | (std::size_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
        pos += 4 + length;
        if (last) return pos;
    }
}

}  // namespace tq::testing

#include "testing/judges.h"

#include <cstring>

namespace tq::testing {

bool have_tool(const std::string& name) { return !find_program(name).empty(); }

std::string ffprobe_value(const std::string& path, const std::string& entries) {
    const auto r = run_process({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", entries,
                                "-of", "default=nw=1:nk=1", path});
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

ProcessResult ffmpeg_decode_f64(const std::string& path, std::vector<double>* interleaved, int* channels,
                                int* sample_rate, const std::vector<std::string>& extra_input_flags) {
    if (channels != nullptr) *channels = std::atoi(ffprobe_value(path, "stream=channels").c_str());
    if (sample_rate != nullptr) *sample_rate = std::atoi(ffprobe_value(path, "stream=sample_rate").c_str());
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
    argv.insert(argv.end(), extra_input_flags.begin(), extra_input_flags.end());
    argv.insert(argv.end(), {"-i", path, "-f", "f64le", "-"});
    auto r = run_process(argv);
    if (interleaved != nullptr) {
        interleaved->resize(r.out.size() / 8);
        std::memcpy(interleaved->data(), r.out.data(), interleaved->size() * 8);
    }
    r.out.clear();
    return r;
}

}  // namespace tq::testing

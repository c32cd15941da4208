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

std::map<std::string, std::string> ffprobe_stream_fields(const std::string& path,
                                                         const std::vector<std::string>& fields,
                                                         const std::vector<std::string>& extra_flags) {
    std::string entries = "stream=";
    for (std::size_t i = 0; i < fields.size(); ++i) entries += (i ? "," : "") + fields[i];
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), extra_flags.begin(), extra_flags.end());
    argv.insert(argv.end(), {"-select_streams", "a:0", "-show_entries", entries, "-of", "default=nw=1", path});
    const auto r = run_process(argv);
    std::map<std::string, std::string> values;
    std::size_t at = 0;
    while (at < r.out.size()) {
        std::size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return values;
}

ProcessResult ffmpeg_decode_f64(const std::string& path, std::vector<double>* interleaved, int* channels,
                                int* sample_rate, const std::vector<std::string>& extra_input_flags) {
    if (channels != nullptr || sample_rate != nullptr) {
        auto shape = ffprobe_stream_fields(path, {"channels", "sample_rate"});
        if (channels != nullptr) *channels = std::atoi(shape["channels"].c_str());
        if (sample_rate != nullptr) *sample_rate = std::atoi(shape["sample_rate"].c_str());
    }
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

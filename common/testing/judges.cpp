/*
 * Runs ffmpeg and ffprobe as child processes and turns their output into values that tests compare
 * against. The two ffprobe helpers parse the printed lines of one run. ffmpeg_decode_all builds a
 * single command with a WAVE output per input, plus a framecrc listing when asked. It runs that
 * command, then reads each file back from a TempDir local to the call into a DecodedAudio.
 * ffmpeg_decode_f64 is the one-input case of it.
 */
#include "testing/judges.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "testing/temp_dir.h"

namespace tq::testing {

// A tool counts as present when find_program returns a non-empty path.
bool have_tool(const std::string& name) { return !find_program(name).empty(); }

std::string ffprobe_value(const std::string& path, const std::string& entries) {
    const auto r = run_process({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", entries,
                                "-of", "default=nw=1:nk=1", path});
    // Strips trailing newlines, so "dts\r\n" comes back as "dts". The exit code is not checked, so
    // a failed run yields whatever stdout held, often nothing.
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::map<std::string, std::string> ffprobe_stream_fields(const std::string& path,
                                                         const std::vector<std::string>& fields,
                                                         const std::vector<std::string>& extra_flags) {
    std::string entries = "stream=";
    // Joins the fields with commas: {"codec_name", "channels"} gives "stream=codec_name,channels".
    for (std::size_t i = 0; i < fields.size(); ++i) entries += (i ? "," : "") + fields[i];
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), extra_flags.begin(), extra_flags.end());
    // Plain nw=1 keeps the keys, so each line reads "key=value", unlike the bare values of
    // ffprobe_value.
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
        // Splits at the first '=', so a value containing '=' stays whole. A repeated key keeps its
        // last value, and lines without '=' are dropped.
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return values;
}

namespace {

std::uint32_t read_le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    // Assembles little-endian, highest byte first: 0x44 0xAC 0x00 0x00 gives 0xAC44 = 44100. The
    // caller must keep at + bytes within the vector.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// The shape and the f64le samples of a WAVE file ffmpeg wrote; `data` runs
// to the end of the file when its size is left open (0 or too large: a run
// that stopped before ffmpeg patched the header).
DecodedAudio read_decoded_wave(const std::string& path) {
    DecodedAudio audio;
    const std::vector<std::uint8_t> b = read_file_bytes(path);
    // A missing or non-RIFF/WAVE file returns 0 channels and no samples, the shape of an input
    // ffmpeg wrote nothing for.
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return audio;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::uint32_t size = read_le(b, at + 4, 4);
        const std::size_t body = at + 8;
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && body + 8 <= b.size()) {
            // Channels sit at byte 2 of the fmt body and the rate at byte 4. The format tag is not
            // checked; the data is taken as f64.
            audio.channels = static_cast<int>(read_le(b, body + 2, 2));
            audio.sample_rate = static_cast<int>(read_le(b, body + 4, 4));
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            const std::size_t left = b.size() - body;
            // Rounds down to whole doubles: a size of 0 with 1003 bytes left takes 1000 bytes, 125
            // samples.
            const std::size_t bytes = (size == 0 || size > left ? left : size) / 8 * 8;
            audio.interleaved.resize(bytes / 8);
            std::memcpy(audio.interleaved.data(), b.data() + body, bytes);
            break;
        }
        // RIFF pads odd-sized chunks to even length, so an odd size skips one more byte.
        at = body + size + (size & 1u);
    }
    return audio;
}

// The stream header lines ("#codec_id 0: dts") and the packet lines of a
// framecrc listing of a stream copy.
void read_stream_listing(const std::string& path, DecodedAudio* audio) {
    const std::vector<std::uint8_t> b = read_file_bytes(path);
    const std::string text(b.begin(), b.end());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (line[0] != '#') {
            // Every non-empty line not starting with '#' counts as one packet.
            ++audio->packets;
            continue;
        }
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        // The key runs from after '#' to the first space: "#codec_id 0: dts" gives key "codec_id"
        // and value "dts".
        const std::string key = line.substr(1, line.find(' ') - 1);
        const std::string value = line.substr(colon + 2);
        if (key == "codec_id") audio->codec_name = value;
        if (key == "sample_rate") audio->stream_sample_rate = value;
        if (key == "channel_layout_name") audio->channel_layout = value;
    }
}

}  // namespace

ProcessResult ffmpeg_decode_all(const std::vector<DecodeInput>& inputs, std::vector<DecodedAudio>* decoded,
                                bool with_stream_info) {
    TempDir dir;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (const DecodeInput& input : inputs) {
        argv.insert(argv.end(), input.input_flags.begin(), input.input_flags.end());
        argv.insert(argv.end(), {"-i", input.path});
    }
    // Outputs follow all inputs. "-map i:a:0" sends input i's first audio stream to its own file.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        argv.insert(argv.end(), {"-map", std::to_string(i) + ":a:0", "-c:a", "pcm_f64le", "-f", "wav",
                                 dir.file("decoded" + std::to_string(i) + ".wav")});
    // A stream copy listed packet by packet: the probe's view of each input.
    if (with_stream_info)
        for (std::size_t i = 0; i < inputs.size(); ++i)
            argv.insert(argv.end(), {"-map", std::to_string(i) + ":a:0", "-c", "copy", "-f", "framecrc",
                                     dir.file("stream" + std::to_string(i) + ".txt")});
    // An input that fails leaves no file, so its DecodedAudio stays empty while the others still
    // fill.
    ProcessResult r = run_process(argv);
    if (decoded != nullptr) {
        decoded->clear();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            decoded->push_back(read_decoded_wave(dir.file("decoded" + std::to_string(i) + ".wav")));
            // The listing fills the same entry as that input's decoded samples.
            if (with_stream_info) read_stream_listing(dir.file("stream" + std::to_string(i) + ".txt"), &decoded->back());
        }
    }
    return r;
}

ProcessResult ffmpeg_decode_f64(const std::string& path, std::vector<double>* interleaved, int* channels,
                                int* sample_rate, const std::vector<std::string>& extra_input_flags) {
    std::vector<DecodedAudio> decoded;
    // One input always yields one entry, so decoded[0] exists even when ffmpeg failed; its fields
    // are then empty or zero.
    ProcessResult r = ffmpeg_decode_all({{path, extra_input_flags}}, &decoded);
    if (interleaved != nullptr) *interleaved = std::move(decoded[0].interleaved);
    if (channels != nullptr) *channels = decoded[0].channels;
    if (sample_rate != nullptr) *sample_rate = decoded[0].sample_rate;
    return r;
}

}  // namespace tq::testing

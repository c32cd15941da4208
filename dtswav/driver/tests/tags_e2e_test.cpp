// The 13 tag options, each with a value of its own, read back from the
// outputs by outside tools: Matroska tags by ffprobe, Vorbis comments by
// metaflac. A tag written under another tag's name fails here.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dtswav/tests/dts_carrier_fixture.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace tq::dtswav {
namespace {

using namespace tq::testing;

// Options (the aliases where `aliases` is set) with values that differ.
std::vector<std::string> tag_arguments(bool aliases) {
    // The Matroska run passes false and the FLAC run passes true, so each output also checks a
    // different spelling of the album-artist and date options. Each value carries its own number,
    // so a value stored under the wrong tag shows up.
    return {"--title",      "Title-1",       aliases ? "--albumartist" : "--album-artist", "AlbumArtist-4",
            "--artist",     "Artist-2",      "--album",                                    "Album-3",
            "--genre",      "Genre-5",       aliases ? "--year" : "--date",                "Date-6",
            "--track",      "7",             "--tracktotal",                               "8",
            "--disc",       "9",             "--disctotal",                                "10",
            "--comment",    "Comment-11",    "--composer",                                 "Composer-12",
            "--copyright",  "Copyright-13"};
}

// "TAG:key=value" lines of one ffprobe section into a map.
std::map<std::string, std::string> probe_tags(const std::string& path, const std::string& section) {
    // With -of default=nw=1, ffprobe prints one key=value line per entry and no section wrapper
    // lines, so tag lines arrive as TAG:name=value.
    const ProcessResult r =
        run_process({"ffprobe", "-v", "error", "-show_entries", section, "-of", "default=nw=1", path});
    // This is EXPECT rather than ASSERT because gtest's fatal assertions need a void function. On
    // failure the map comes back empty or partial, and the caller's comparison fails as well.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::string> tags;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // The key runs from after the 4-character "TAG:" prefix to the first '=', so a value may
        // itself hold '='. For example, TAG:ARTIST=Artist-2 has '=' at index 10, giving key
        // substr(4, 6) = ARTIST and value Artist-2.
        const std::size_t equals = line.find('=');
        if (line.starts_with("TAG:") && equals != std::string::npos) tags[line.substr(4, equals - 4)] = line.substr(equals + 1);
    }
    return tags;
}

TEST(Tags, AllThirteenReadBackFromMatroskaAndFlac) {
    TQ_REQUIRE_TOOL("ffprobe");
    TQ_REQUIRE_TOOL("metaflac");
    TempDir dir;
    write_file_bytes(dir.file("in.dts"), dtswav::testing::encoded_dts_stream());

    std::vector<std::string> mka = {TQ_DTSWAV_EXE, "--quiet", dir.file("in.dts"), dir.file("out.mka")};
    for (const std::string& a : tag_arguments(false)) mka.push_back(a);
    const ProcessResult muxed = run_process(mka);
    ASSERT_EQ(muxed.exit_code, 0) << muxed.err;
    // The names FFmpeg's Matroska muxer stores and its demuxer gives back.
    const std::map<std::string, std::string> expected = {
        {"title", "Title-1"},         {"ARTIST", "Artist-2"},     {"ALBUM", "Album-3"},
        {"ALBUM_ARTIST", "AlbumArtist-4"}, {"GENRE", "Genre-5"},  {"DATE", "Date-6"},
        {"track", "7"},               {"TRACKTOTAL", "8"},        {"DISC", "9"},
        {"DISCTOTAL", "10"},          {"COMMENT", "Comment-11"},  {"COMPOSER", "Composer-12"},
        {"COPYRIGHT", "Copyright-13"}};
    // The container-level tags also carry the ENCODER tag, which the stream-level tags do not, so
    // only this copy of expected gets it.
    std::map<std::string, std::string> container = expected;
    container["ENCODER"] = "TQ-DTS-WAV 1.0.1.0";
    EXPECT_EQ(probe_tags(dir.file("out.mka"), "format_tags"), container);
    std::map<std::string, std::string> stream = probe_tags(dir.file("out.mka"), "stream_tags");
    // DURATION is not one of the thirteen options, so it is dropped before the stream tags are
    // compared.
    stream.erase("DURATION");
    EXPECT_EQ(stream, expected);

    std::vector<std::string> flac = {TQ_DTSWAV_EXE, "--quiet", dir.file("in.dts"), dir.file("out.flac")};
    // The FLAC run uses the alias spellings, so --albumartist and --year must land on the same
    // comments as their long forms.
    for (const std::string& a : tag_arguments(true)) flac.push_back(a);
    const ProcessResult decoded = run_process(flac);
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    const ProcessResult comments = run_process({"metaflac", "--export-tags-to=-", dir.file("out.flac")});
    // An exact string compare also pins the order of the comments and ENCODER coming last. The
    // FLAC names differ from the Matroska ones: --track becomes TRACKNUMBER and --disc becomes
    // DISCNUMBER.
    EXPECT_EQ(comments.out,
              "TITLE=Title-1\nARTIST=Artist-2\nALBUM=Album-3\nALBUMARTIST=AlbumArtist-4\nGENRE=Genre-5\n"
              "DATE=Date-6\nTRACKNUMBER=7\nTRACKTOTAL=8\nDISCNUMBER=9\nDISCTOTAL=10\nCOMMENT=Comment-11\n"
              "COMPOSER=Composer-12\nCOPYRIGHT=Copyright-13\nENCODER=TQ-DTS-WAV 1.0.1.0\n");
}

}  // namespace
}  // namespace tq::dtswav

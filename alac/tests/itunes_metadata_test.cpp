// iTunes-style tags: the udta bytes for known tag sets, and every tag option
// and alias as FFmpeg's probe and AtomicParsley read them back from a real
// output.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "alac/m4a/itunes_metadata.h"
#include "alac_e2e.h"
#include "mp4_walk.h"

namespace {

using alac_test::be32;
using alac_test::find_box;
using alac_test::list_boxes;
using Bytes = std::vector<std::uint8_t>;

// The encoder tag the command line writes when `--encoder` is not given, as both probes report it.
const std::string kDefaultEncoder = "TQ-ALAC 1.0.1.0 - Quillmoor ALAC Encoder";

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The value bytes of an ilst item (past item header, data header, type and locale).
Bytes item_value(const Bytes& udta, const alac_test::BoxRef& item) {
    // 24 bytes are skipped: the item's 8-byte header, the data box's 8-byte header, then 4 bytes
    // of type and 4 of locale.
    return Bytes(udta.begin() + static_cast<std::ptrdiff_t>(item.offset + 24),
                 udta.begin() + static_cast<std::ptrdiff_t>(item.offset + item.size));
}

// Every one of the 14 items set (each with a value of its own, assigned in an
// order unlike the file's): the items come out in the file's fixed order.
TEST(ItunesMetadata, UdtaLayoutAndItemOrder) {
    // The fields are set in an order unlike the output's, so the test checks that `build_udta`
    // imposes its own item order.
    tq::TagSet tags;
    tags.encoder = "enc";
    tags.disc = 1;
    tags.disc_total = 2;
    tags.copyright = "(c)";
    tags.date = "2024";
    tags.lyrics = "la";
    tags.genre = "Folk";
    tags.composer = "Comp";
    tags.album_artist = "AA";
    tags.comment = "note";
    tags.album = "Alb";
    tags.track = 3;
    tags.track_total = 12;
    tags.artist = "Art";
    tags.title = "T";
    const Bytes cover = {0x89, 'P', 'N', 'G', 1, 2};
    const Bytes udta = tq::build_udta(tags, cover, tq::kItunesTypePng);

    // The first four bytes of udta, big-endian, must equal the whole buffer's length, because
    // nothing follows it.
    ASSERT_EQ(be32(udta, 0), udta.size());
    const auto meta = find_box(udta, "udta/meta");
    EXPECT_EQ(be32(udta, meta.offset + 8), 0u);  // version and flags
    const auto hdlr = find_box(udta, "udta/meta/hdlr");
    // 33 bytes: an 8-byte header, 4 of version and flags, 4 pre-defined, 4 of handler type, 12
    // reserved, and one byte for an empty name.
    EXPECT_EQ(hdlr.size, 33u);
    // Bytes 16 to 24 span the handler type "mdir" and the first four reserved bytes "appl".
    EXPECT_EQ(std::string(udta.begin() + static_cast<std::ptrdiff_t>(hdlr.offset + 16),
                          udta.begin() + static_cast<std::ptrdiff_t>(hdlr.offset + 24)),
              "mdirappl");
    const auto ilst = find_box(udta, "udta/meta/ilst");
    // Only ilst's payload is listed, which starts past its 8-byte header.
    const auto items = list_boxes(udta, ilst.offset + 8, ilst.offset + ilst.size);

    struct Expected {
        std::string key;
        std::uint32_t type;
        Bytes value;
    };
    // The data type is 1 for text items, 0 for the number pairs, and 14 for the PNG cover. trkn
    // packs 2 zero bytes, a 16-bit number, a 16-bit total and 2 more zero bytes; disk has no
    // trailing pad.
    const Expected expected[] = {
        {"\xA9nam", 1, bytes_of("T")},
        {"\xA9" "ART", 1, bytes_of("Art")},
        {"\xA9" "alb", 1, bytes_of("Alb")},
        {"aART", 1, bytes_of("AA")},
        {"\xA9gen", 1, bytes_of("Folk")},
        {"\xA9" "day", 1, bytes_of("2024")},
        {"\xA9" "cmt", 1, bytes_of("note")},
        {"\xA9wrt", 1, bytes_of("Comp")},
        {"\xA9lyr", 1, bytes_of("la")},
        {"cprt", 1, bytes_of("(c)")},
        {"\xA9too", 1, bytes_of("enc")},
        {"trkn", 0, {0, 0, 0, 3, 0, 12, 0, 0}},
        {"disk", 0, {0, 0, 0, 1, 0, 2}},
        {"covr", 14, cover},
    };
    ASSERT_EQ(items.size(), std::size(expected));
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(items[i].type, expected[i].key);
        // For example, the title "T" gives 8 + 16 + 1 = 25 bytes.
        EXPECT_EQ(items[i].size, 8 + 16 + expected[i].value.size());
        // "data" sits at item offset 12: after the item's size and key comes the data box's size,
        // then its type.
        EXPECT_EQ(std::string(udta.begin() + static_cast<std::ptrdiff_t>(items[i].offset + 12),
                              udta.begin() + static_cast<std::ptrdiff_t>(items[i].offset + 16)),
                  "data");
        EXPECT_EQ(be32(udta, items[i].offset + 16), expected[i].type);
        EXPECT_EQ(be32(udta, items[i].offset + 20), 0u);  // locale
        EXPECT_EQ(item_value(udta, items[i]), expected[i].value);
        sum += items[i].size;
    }
    EXPECT_EQ(ilst.size, 8 + sum);
    // The udta header is 8 bytes; meta is an 8-byte header plus 4 of version and flags, so 12;
    // then the 33-byte hdlr; then ilst. No other box may appear.
    EXPECT_EQ(udta.size(), 8 + 12 + 33 + ilst.size);
}

TEST(ItunesMetadata, ItemsOnlyForValuesThatAreSet) {
    // With no tag set and no cover, the result is empty: not even the udta box is written.
    EXPECT_TRUE(tq::build_udta(tq::TagSet{}, {}, 0).empty());

    const Bytes cover = {1, 2, 3};
    // Type 15 is neither JPEG nor PNG, so the cover is dropped and nothing else remains to write.
    EXPECT_TRUE(tq::build_udta(tq::TagSet{}, cover, 15).empty());  // not JPEG or PNG: no covr
    EXPECT_TRUE(tq::build_udta(tq::TagSet{}, {}, tq::kItunesTypeJpeg).empty());

    // A total without a number writes number 0, and the reverse.
    tq::TagSet totals;
    // With only a track total and only a disc number, the output must be trkn 0 of 9 and disk 2 of
    // 0.
    totals.track_total = 9;
    totals.disc = 2;
    const Bytes udta = tq::build_udta(totals, cover, tq::kItunesTypeJpeg);
    const auto ilst = find_box(udta, "udta/meta/ilst");
    const auto items = list_boxes(udta, ilst.offset + 8, ilst.offset + ilst.size);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(item_value(udta, items[0]), (Bytes{0, 0, 0, 0, 0, 9, 0, 0}));
    EXPECT_EQ(item_value(udta, items[1]), (Bytes{0, 0, 0, 2, 0, 0}));
    EXPECT_EQ(items[2].type, "covr");
    // The JPEG cover carries data type 13.
    EXPECT_EQ(be32(udta, items[2].offset + 16), 13u);
}

using TagMap = std::map<std::string, std::string>;

// "TAG:key=value" lines of ffprobe's format section, the file-type tags left out.
TagMap ffprobe_tags(const std::string& path) {
    // With the default writer and `nw=1`, the format's tags come out as bare "TAG:key=value"
    // lines, one per line.
    const auto r = tq::testing::run_process(
        {"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "default=nw=1", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    TagMap tags;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("TAG:", 0) != 0) continue;
        const std::size_t eq = line.find('=');
        const std::string key = line.substr(4, eq - 4);
        // These three keys come from the file type box rather than from udta, so they would appear
        // in every output.
        if (key == "major_brand" || key == "minor_version" || key == "compatible_brands") continue;
        tags[key] = line.substr(eq + 1);
    }
    return tags;
}

// 'Atom "key" contains: value' lines of AtomicParsley -t (keys as it prints them, © in UTF-8).
TagMap atomicparsley_tags(const std::string& path) {
    const auto r = tq::testing::run_process({"AtomicParsley", path, "-t"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    TagMap tags;
    std::istringstream lines(r.out);
    const std::string marker = "\" contains: ";
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find("Atom \"");
        const std::size_t mid = line.find(marker);
        if (start == std::string::npos || mid == std::string::npos) continue;
        // The key starts six characters after `Atom "` and runs up to the marker; the value is the
        // rest of the line. A repeated key keeps its last value.
        tags[line.substr(start + 6, mid - start - 6)] = line.substr(mid + marker.size());
    }
    return tags;
}

struct TagCase {
    std::string name;
    std::vector<std::string> options;
    // Each case lists the tags it expects twice, because the two tools spell the keys differently.
    TagMap probe;    // ffprobe's keys
    TagMap parsley;  // AtomicParsley's keys
};

TEST(ItunesTags, EveryOptionAndAliasReadsBack) {
    TQ_REQUIRE_TOOL("ffprobe");
    TQ_REQUIRE_TOOL("AtomicParsley");
    // "totals without numbers" passes an empty `--encoder`, so its expected maps have no encoder
    // entry. In the `--band` case, later options override earlier ones and aliases, and a total
    // given apart joins the track or disc number given later.
    const std::vector<TagCase> cases = {
        {"default", {}, {{"encoder", kDefaultEncoder}}, {{"©too", kDefaultEncoder}}},
        {"every option",
         {"--title", "Títle", "--artist", "Artist", "--album", "Album", "--albumartist", "Album Artist", "--genre",
          "Genre", "--date", "2024", "--comment", "A comment", "--composer", "Composer", "--lyrics", "La la la",
          "--copyright", "(C) 2026 Q", "--encoder", "Enc 2", "--track", "3/12", "--disc", "1/2"},
         {{"title", "Títle"}, {"artist", "Artist"}, {"album", "Album"}, {"album_artist", "Album Artist"},
          {"genre", "Genre"}, {"date", "2024"}, {"comment", "A comment"}, {"composer", "Composer"},
          {"lyrics", "La la la"}, {"copyright", "(C) 2026 Q"}, {"encoder", "Enc 2"}, {"track", "3/12"},
          {"disc", "1/2"}},
         {{"©nam", "Títle"}, {"©ART", "Artist"}, {"©alb", "Album"}, {"aART", "Album Artist"}, {"©gen", "Genre"},
          {"©day", "2024"}, {"©cmt", "A comment"}, {"©wrt", "Composer"}, {"©lyr", "La la la"},
          {"cprt", "(C) 2026 Q"}, {"©too", "Enc 2"}, {"trkn", "3 of 12"}, {"disk", "1 of 2"}}},
        {"aliases --album-artist --year --disk",
         {"--album-artist", "AA", "--year", "1999", "--disk", "2/3"},
         {{"album_artist", "AA"}, {"date", "1999"}, {"disc", "2/3"}, {"encoder", kDefaultEncoder}},
         {{"aART", "AA"}, {"©day", "1999"}, {"disk", "2 of 3"}, {"©too", kDefaultEncoder}}},
        {"alias --band, totals given apart, later values win",
         {"--albumartist", "first", "--band", "Band", "--tracktotal", "9", "--track", "4", "--disctotal", "5",
          "--disk", "1", "--title", "old", "--title", "new"},
         {{"album_artist", "Band"}, {"track", "4/9"}, {"disc", "1/5"}, {"title", "new"}, {"encoder", kDefaultEncoder}},
         {{"aART", "Band"}, {"trkn", "4 of 9"}, {"disk", "1 of 5"}, {"©nam", "new"}, {"©too", kDefaultEncoder}}},
        {"totals without numbers",
         {"--encoder", "", "--tracktotal", "12", "--disctotal", "3"},
         {{"track", "0/12"}, {"disc", "0/3"}},
         {{"trkn", "0 of 12"}, {"disk", "0 of 3"}}},
    };
    tq::testing::TempDir dir;
    const std::string wav = dir.file("in.wav");
    // One input of 3000 frames of 16-bit stereo tones is shared by every case; each case writes
    // its own output file.
    tq::testing::write_file_bytes(
        wav, alac_test::make_input_wav(alac_test::make_signal(alac_test::SignalKind::tones, 16, 2, 3000), 16, 2));
    int n = 0;
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file("out" + std::to_string(n++) + ".m4a");
        std::vector<std::string> args = {wav, out, "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = alac_test::run_alac(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The maps are compared whole, so any extra or missing tag fails the case.
        EXPECT_EQ(ffprobe_tags(out), c.probe);
        EXPECT_EQ(atomicparsley_tags(out), c.parsley);
    }
}

// An empty encoder and no other tags leave nothing to write, so the file must have no udta box at
// all.
TEST(ItunesTags, EmptyEncoderAloneWritesNoUdta) {
    tq::testing::TempDir dir;
    const std::string wav = dir.file("in.wav");
    const std::string out = dir.file("out.m4a");
    tq::testing::write_file_bytes(
        wav, alac_test::make_input_wav(alac_test::make_signal(alac_test::SignalKind::tones, 16, 2, 3000), 16, 2));
    const auto r = alac_test::run_alac({wav, out, "--quiet", "--encoder", ""});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes file = tq::testing::read_file_bytes(out);
    const auto moov = find_box(file, "moov");
    const auto trak = find_box(file, "moov/trak");
    ASSERT_GT(moov.size, 0u);
    EXPECT_EQ(find_box(file, "moov/udta").size, 0u);
    // moov must end exactly where trak ends, so no box follows trak, and the file must end with
    // moov.
    EXPECT_EQ(trak.offset + trak.size, moov.offset + moov.size);  // moov ends with trak
    EXPECT_EQ(moov.offset + moov.size, file.size());
    // Unlike the tests above, this one runs without the tools and only skips the tag read-back
    // when a tool is missing.
    if (tq::testing::have_tool("ffprobe")) {
        EXPECT_EQ(ffprobe_tags(out), TagMap{});
    }
    if (tq::testing::have_tool("AtomicParsley")) {
        EXPECT_EQ(atomicparsley_tags(out), TagMap{});
    }
}

}  // namespace

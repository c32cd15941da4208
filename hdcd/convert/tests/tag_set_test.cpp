// The tag options' Vorbis comment: fixed field order, empty values left out,
// ENCODER always last.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hdcd/convert/tag_set.h"
#include "hdcd/flac/flac_api.h"

namespace {

using namespace tq::hdcd;

// Each entry is copied by its stored length, so no terminating zero is relied upon.
std::vector<std::string> entries(const FLAC__StreamMetadata* comment) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < comment->data.vorbis_comment.num_comments; ++i) {
        const auto& e = comment->data.vorbis_comment.comments[i];
        out.emplace_back(reinterpret_cast<const char*>(e.entry), e.length);
    }
    return out;
}

TEST(TagSet, CommentInFixedOrderWithEncoderLast) {
    // Building the comment calls into libFLAC, so the library must be loaded first; on failure its
    // error text is shown.
    ASSERT_EQ(flac_library_load(), 1) << flac_library_error();
    TagSet tags{};
    // Filled in a different order from the comment's.
    tags.copyright = "(c) Q";
    tags.genre = "Jazz";
    tags.title = "T";
    tags.disc_total = "2";
    tags.artist = "Ar";
    tags.album = "Al";
    tags.album_artist = "AA";
    tags.date = "2001";
    tags.track = "3";
    tags.track_total = "12";
    tags.disc = "1";
    tags.comment = "c";
    tags.composer = "Co";
    char err[256] = {0};
    FLAC__StreamMetadata* comment = tag_set_to_vorbis_comment(&tags, err, sizeof err);
    ASSERT_NE(comment, nullptr) << err;
    // The fields come out in the function's fixed order, not the order they were set in, with
    // ENCODER appended last.
    EXPECT_EQ(entries(comment), (std::vector<std::string>{
                                    "TITLE=T", "ARTIST=Ar", "ALBUM=Al", "ALBUMARTIST=AA", "DATE=2001",
                                    "TRACKNUMBER=3", "TRACKTOTAL=12", "DISCNUMBER=1", "DISCTOTAL=2", "GENRE=Jazz",
                                    "COMMENT=c", "COMPOSER=Co", "COPYRIGHT=(c) Q", "ENCODER=TQ-HDCD 1.0.1.0"}));
    // The comment is owned by the caller and freed through the binding.
    flac_metadata_free(comment);
}

TEST(TagSet, EmptyTitleCountsAsGivenButLeavesOnlyEncoder) {
    ASSERT_EQ(flac_library_load(), 1) << flac_library_error();
    // Value-initialised, so every field is null and no tag counts as given.
    TagSet tags{};
    EXPECT_EQ(tag_set_has_values(&tags), 0);
    tags.title = "";
    // Only null counts as absent, so an empty string makes this return 1.
    EXPECT_EQ(tag_set_has_values(&tags), 1);
    char err[256] = {0};
    FLAC__StreamMetadata* comment = tag_set_to_vorbis_comment(&tags, err, sizeof err);
    ASSERT_NE(comment, nullptr) << err;
    // The empty title adds no TITLE entry, leaving only ENCODER.
    EXPECT_EQ(entries(comment), std::vector<std::string>{"ENCODER=TQ-HDCD 1.0.1.0"});
    flac_metadata_free(comment);
}

}  // namespace

/*
 * Builds the iTunes metadata `udta` box from a TagSet and an optional cover. Each set tag becomes
 * an item box named by its key, holding one `data` box of type, locale and value; the items are
 * appended in a fixed order into one buffer. The cover is added last as headers only, so
 * build_udta_head can report sizes that include cover bytes it does not hold, and build_udta or a
 * streaming writer appends those bytes afterwards.
 */
#include "alac/m4a/itunes_metadata.h"

namespace tq {

namespace {

// Item keys. "\xA9" is the single byte 0xA9 of the "©xxx" keys.
constexpr std::string_view kKeyTitle = "\xA9nam";
constexpr std::string_view kKeyArtist = "\xA9" "ART";
constexpr std::string_view kKeyAlbum = "\xA9" "alb";
constexpr std::string_view kKeyAlbumArtist = "aART";
constexpr std::string_view kKeyGenre = "\xA9gen";
constexpr std::string_view kKeyDate = "\xA9" "day";
constexpr std::string_view kKeyComment = "\xA9" "cmt";
constexpr std::string_view kKeyComposer = "\xA9wrt";
constexpr std::string_view kKeyLyrics = "\xA9lyr";
constexpr std::string_view kKeyCopyright = "cprt";
constexpr std::string_view kKeyEncoder = "\xA9too";
constexpr std::string_view kKeyTrack = "trkn";
constexpr std::string_view kKeyDisc = "disk";
constexpr std::string_view kKeyCover = "covr";

// The type is masked to its low 24 bits, so the top byte, the version, is always 0; the payload is
// the 8 bytes of type and locale plus the value, which make_box then wraps in a "data" header.
ByteVector make_data_box(std::uint32_t data_type, std::span<const std::uint8_t> value) {
    ByteVector p;
    p.reserve(8 + value.size());
    append_be32(p, data_type & 0x00FFFFFFu);  // version 0 in the top byte
    append_be32(p, 0);                         // locale
    p.insert(p.end(), value.begin(), value.end());
    return make_box("data", p);
}

// An item is a box whose type is the key and whose only content is the given data box.
void append_item(ByteVector& items, std::string_view key, const ByteVector& data_box) {
    append_bytes(items, make_box(key, data_box));
}

// The handler of iTunes metadata: pre-defined 0, "mdir", manufacturer
// "appl", two reserved words, an empty name (its terminating zero only).
ByteVector build_mdir_hdlr() {
    ByteVector p;
    append_be32(p, 0);
    append_fourcc(p, "mdir");
    append_fourcc(p, "appl");
    append_be32(p, 0);
    append_be32(p, 0);
    p.push_back(0);
    return make_full_box("hdlr", 0, p);
}

}  // namespace

// The characters are reinterpreted as bytes, so no terminator is added and the text is not
// re-encoded.
ByteVector make_text_data(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return make_data_box(kItunesTypeText, std::span<const std::uint8_t>(bytes, text.size()));
}

void append_text_item(ByteVector& items, std::string_view key, std::string_view text) {
    if (text.empty()) return;
    append_item(items, key, make_text_data(text));
}

void append_number_pair_item(ByteVector& items, std::string_view key, std::uint16_t number, std::uint16_t total,
                             bool disk_form) {
    // Only both zero is skipped; track 3 with no total is still written, with total 0.
    if (number == 0 && total == 0) return;
    // For trkn 3 of 12 the value is 00 00 00 03 00 0C 00 00; disk drops the last two zero bytes.
    ByteVector value;
    append_be16(value, 0);
    append_be16(value, number);
    append_be16(value, total);
    if (!disk_form) append_be16(value, 0);
    append_item(items, key, make_data_box(kItunesTypeImplicit, value));
}

bool cover_item_present(std::size_t bytes, std::uint32_t data_type) {
    return bytes != 0 && (data_type == kItunesTypeJpeg || data_type == kItunesTypePng);
}

ByteVector build_udta_head(const TagSet& tags, std::size_t cover_bytes, std::uint32_t artwork_type) {
    ByteVector items;
    append_text_item(items, kKeyTitle, tags.title);
    append_text_item(items, kKeyArtist, tags.artist);
    append_text_item(items, kKeyAlbum, tags.album);
    append_text_item(items, kKeyAlbumArtist, tags.album_artist);
    append_text_item(items, kKeyGenre, tags.genre);
    append_text_item(items, kKeyDate, tags.date);
    append_text_item(items, kKeyComment, tags.comment);
    append_text_item(items, kKeyComposer, tags.composer);
    append_text_item(items, kKeyLyrics, tags.lyrics);
    append_text_item(items, kKeyCopyright, tags.copyright);
    append_text_item(items, kKeyEncoder, tags.encoder);
    append_number_pair_item(items, kKeyTrack, tags.track, tags.track_total, false);
    append_number_pair_item(items, kKeyDisc, tags.disc, tags.disc_total, true);
    // covr { data { type, locale, the cover } }: headers only, the cover's
    // bytes come after everything this function returns.
    const bool cover = cover_item_present(cover_bytes, artwork_type);
    // The cover is counted in every enclosing size but never copied into the returned bytes.
    const std::size_t cover_tail = cover ? cover_bytes : 0;
    if (cover) {
        // 16 is the data box's 8-byte header plus its type and locale words; a 1000-byte cover
        // gives covr 1024 and data 1016.
        append_be32(items, static_cast<std::uint32_t>(8 + 16 + cover_bytes));
        append_fourcc(items, kKeyCover);
        append_be32(items, static_cast<std::uint32_t>(16 + cover_bytes));
        append_fourcc(items, "data");
        append_be32(items, artwork_type & 0x00FFFFFFu);  // version 0 in the top byte
        append_be32(items, 0);                           // locale
    }
    // A cover alone keeps `items` non-empty, since its headers were appended, so it still yields a
    // udta.
    if (items.empty()) return {};

    // udta { meta (full box) { hdlr, ilst { items } } }
    const ByteVector hdlr = build_mdir_hdlr();
    // 8 is the ilst header; the cover's bytes sit at the end of ilst.
    const std::size_t ilst_size = 8 + items.size() + cover_tail;
    // 12 is meta's size, type and version/flags word.
    const std::size_t meta_size = 12 + hdlr.size() + ilst_size;
    ByteVector udta;
    // Every size up this chain includes cover_tail, so the box is complete only once exactly
    // cover_bytes bytes follow it.
    append_be32(udta, static_cast<std::uint32_t>(8 + meta_size));
    append_fourcc(udta, "udta");
    append_be32(udta, static_cast<std::uint32_t>(meta_size));
    append_fourcc(udta, "meta");
    append_be32(udta, 0);  // version 0, flags 0
    append_bytes(udta, hdlr);
    append_be32(udta, static_cast<std::uint32_t>(ilst_size));
    append_fourcc(udta, "ilst");
    append_bytes(udta, items);
    return udta;
}

ByteVector build_udta(const TagSet& tags, std::span<const std::uint8_t> artwork, std::uint32_t artwork_type) {
    ByteVector udta = build_udta_head(tags, artwork.size(), artwork_type);
    // Same test as in the head, so the cover is appended exactly when its headers were written; a
    // cover whose type is neither JPEG nor PNG is dropped.
    if (!udta.empty() && cover_item_present(artwork.size(), artwork_type)) {
        udta.insert(udta.end(), artwork.begin(), artwork.end());
    }
    return udta;
}

}  // namespace tq

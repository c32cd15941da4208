// iTunes-style tags: the `udta` box (meta / hdlr "mdir" / ilst) that the M4A
// writer appends to `moov` after `trak`. Items are written only for the
// values that are set; without any item there is no `udta` box at all.
//
// Item: a box whose type is the item key, holding one `data` box: u32 type
// indicator (version 0 in the top byte, then the 24-bit data type), u32
// locale 0, the value bytes. All integers are big-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "alac/m4a/mp4_boxes.h"
#include "alac/m4a/tag_set.h"

namespace tq {

// iTunes data types of the items written here.
inline constexpr std::uint32_t kItunesTypeImplicit = 0;  // binary (trkn, disk)
inline constexpr std::uint32_t kItunesTypeText = 1;      // declared UTF-8
inline constexpr std::uint32_t kItunesTypeJpeg = 13;
inline constexpr std::uint32_t kItunesTypePng = 14;

// The `data` box of a text item (type 1). The bytes are written as given on
// the command line, without a terminator and without re-encoding.
ByteVector make_text_data(std::string_view text);

// Appends the item `key` (four bytes; 0xA9 stands for the copyright sign of
// the "©nam" family) holding `text`; nothing for an empty text.
void append_text_item(ByteVector& items, std::string_view key, std::string_view text);

// trkn (disk_form false): u16 0, number, total, u16 0 (8 bytes);
// disk (disk_form true): u16 0, number, total (6 bytes).
// Nothing when number and total are both 0.
void append_number_pair_item(ByteVector& items, std::string_view key, std::uint16_t number, std::uint16_t total,
                             bool disk_form);

// True when a cover of `bytes` bytes and this data type gets a covr item:
// not empty, and 13 (JPEG) or 14 (PNG).
bool cover_item_present(std::size_t bytes, std::uint32_t data_type);

// The `udta` box for the tags and a cover of `cover_bytes` bytes, items in the
// order ©nam ©ART ©alb aART ©gen ©day ©cmt ©wrt ©lyr cprt ©too trkn disk
// covr, with every size counting the cover but without the cover's own bytes:
// covr is the last item, so those bytes follow the returned ones directly and
// a writer can send them from its one copy of the image. Empty when no item
// results.
ByteVector build_udta_head(const TagSet& tags, std::size_t cover_bytes, std::uint32_t artwork_type);

// The complete `udta` box: build_udta_head followed by the cover's bytes.
ByteVector build_udta(const TagSet& tags, std::span<const std::uint8_t> artwork, std::uint32_t artwork_type);

}  // namespace tq

// Tiny but complete cover images written by the tests themselves: a PNG
// (stored zlib block, real CRCs and Adler-32) and a baseline JPEG (one 8x8
// grey block), so that a reader that parses the picture accepts it.
#pragma once

#include <cstdint>
#include <vector>

namespace alac_test {

using ImageBytes = std::vector<std::uint8_t>;

inline void put_be32(ImageBytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// CRC-32 of PNG chunks (polynomial 0xEDB88320, bit by bit).
inline std::uint32_t png_crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void png_chunk(ImageBytes& out, const char* type, const ImageBytes& payload) {
    put_be32(out, static_cast<std::uint32_t>(payload.size()));
    const std::size_t crc_from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    put_be32(out, png_crc32(out.data() + crc_from, out.size() - crc_from));
}

// A width x height 8-bit RGB PNG with a colour ramp.
inline ImageBytes make_png(std::uint32_t width = 3, std::uint32_t height = 2) {
    ImageBytes rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        rows.push_back(0);  // filter: none
        for (std::uint32_t x = 0; x < width; ++x) {
            rows.push_back(static_cast<std::uint8_t>(40 * x));
            rows.push_back(static_cast<std::uint8_t>(90 * y));
            rows.push_back(200);
        }
    }
    // zlib stream with one stored deflate block (rows must stay under 64 KiB).
    ImageBytes zlib = {0x78, 0x01, 0x01};
    const auto n = static_cast<std::uint16_t>(rows.size());
    zlib.insert(zlib.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
    zlib.insert(zlib.end(), rows.begin(), rows.end());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : rows) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(zlib, b << 16 | a);

    ImageBytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    ImageBytes ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter set, no interlace
    png_chunk(png, "IHDR", ihdr);
    png_chunk(png, "IDAT", zlib);
    png_chunk(png, "IEND", {});
    return png;
}

// An 8x8 greyscale baseline JPEG: one block whose DC difference and AC
// coefficients are all zero (mid grey). Each Huffman table holds a single
// one-bit code, so the entropy-coded block is the bits 0 (DC size 0) and 0
// (end of block), padded with ones.
inline ImageBytes make_jpeg() {
    ImageBytes j = {0xFF, 0xD8};  // SOI
    j.insert(j.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});  // DQT: table 0, 8-bit
    for (int i = 0; i < 64; ++i) j.push_back(static_cast<std::uint8_t>(1 + i));
    j.insert(j.end(), {0xFF, 0xC0, 0x00, 0x0B, 8, 0x00, 0x08, 0x00, 0x08, 1, 1, 0x11, 0});  // SOF0: 8x8, 1 component
    for (std::uint8_t table_class : {0x00, 0x10}) {  // DHT: DC table 0, then AC table 0
        j.insert(j.end(), {0xFF, 0xC4, 0x00, 0x14, table_class, 1});
        for (int i = 1; i < 16; ++i) j.push_back(0);
        j.push_back(0x00);  // the one symbol: DC size 0 / AC end of block
    }
    j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0});  // SOS
    j.push_back(0x3F);                                                 // 00 + padding 111111
    j.insert(j.end(), {0xFF, 0xD9});                                   // EOI
    return j;
}

}  // namespace alac_test

/*
 * Computes the A/52 CRC over runs of bits and fills a frame's CRC words so that each protected
 * region's CRC is zero. For each field offset and region length, 16 field patterns that each flip
 * one CRC bit are solved once and cached under a mutex. patch_crc_field zeroes the field, takes
 * the region's CRC as a syndrome, XORs the matching patterns into the field and checks the result.
 * crc1 must be patched before crc2, because crc2's region contains crc1.
 */
#include "ac3/bitstream/crc.h"

#include <cassert>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tq::ac3 {

namespace {

// Byte-at-a-time table of the same CRC, for the byte-aligned middle of a run.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
    // Entry i is the register after byte i enters a zero register: eight left shifts, XORing in
    // the polynomial whenever bit 15 was set.
    std::array<std::uint16_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t reg = i << 8;
        for (int b = 0; b < 8; ++b) {
            reg = (reg & 0x8000u) ? ((reg << 1) ^ kCrc16Poly) : (reg << 1);
        }
        table[i] = static_cast<std::uint16_t>(reg);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = make_crc_table();

// Slicing tables: kCrcSlices[k][x] is the CRC, from 0, of byte x followed by
// k zero bytes. The CRC is linear, so eight bytes fold into the register as
// the XOR of eight lookups (the first two bytes meet the register's bits).
constexpr std::array<std::array<std::uint16_t, 256>, 8> make_crc_slices() {
    std::array<std::array<std::uint16_t, 256>, 8> slices{};
    slices[0] = make_crc_table();
    // Row k is row k-1 pushed through one more zero byte: the previous CRC shifts up eight bits
    // and its old high byte is folded back in through the plain table.
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t x = 0; x < 256; ++x) {
            const std::uint16_t prev = slices[k - 1][x];
            slices[k][x] = static_cast<std::uint16_t>((prev << 8) ^ slices[0][prev >> 8]);
        }
    }
    return slices;
}

constexpr std::array<std::array<std::uint16_t, 256>, 8> kCrcSlices = make_crc_slices();

// Shifts one input bit in; XORing the polynomial when the input bit differs from the outgoing bit
// 15 is the same as feeding in their XOR.
inline std::uint16_t crc_step_bit(std::uint16_t reg, unsigned bit) {
    const unsigned top = reg >> 15;
    reg = static_cast<std::uint16_t>(reg << 1);
    if (bit != top) reg ^= kCrc16Poly;
    return reg;
}

inline unsigned bit_at(std::span<const std::uint8_t> data, std::uint64_t n) {
    return (data[n >> 3] >> (7 - (n & 7))) & 1u;
}

std::mutex& crc_cache_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::pair<std::uint32_t, std::uint32_t>, CrcPatchColumns>& crc_cache() {
    static std::map<std::pair<std::uint32_t, std::uint32_t>, CrcPatchColumns> cache;
    return cache;
}

}  // namespace

std::uint16_t crc16_bits(std::span<const std::uint8_t> data, std::uint64_t start_bit, std::uint64_t bit_count,
                         std::uint16_t initial) {
    assert(start_bit + bit_count <= static_cast<std::uint64_t>(data.size()) * 8);
    std::uint16_t reg = initial;
    std::uint64_t n = start_bit;
    const std::uint64_t end = start_bit + bit_count;
    while (n < end && (n & 7) != 0) reg = crc_step_bit(reg, bit_at(data, n++));
    while (end - n >= 64) {
        const std::uint8_t* p = data.data() + (n >> 3);
        // Eight bytes per pass: the register's two bytes are XORed into the first two input bytes,
        // and each byte's slice, chosen by the number of bytes after it, gives that byte's share
        // of the new register.
        reg = static_cast<std::uint16_t>(
            kCrcSlices[7][((reg >> 8) ^ p[0]) & 0xFF] ^ kCrcSlices[6][(reg ^ p[1]) & 0xFF] ^ kCrcSlices[5][p[2]] ^
            kCrcSlices[4][p[3]] ^ kCrcSlices[3][p[4]] ^ kCrcSlices[2][p[5]] ^ kCrcSlices[1][p[6]] ^ kCrcSlices[0][p[7]]);
        n += 64;
    }
    while (end - n >= 8) {
        reg = static_cast<std::uint16_t>((reg << 8) ^ kCrcTable[((reg >> 8) ^ data[n >> 3]) & 0xFF]);
        n += 8;
    }
    while (n < end) reg = crc_step_bit(reg, bit_at(data, n++));
    return reg;
}

CrcPatchColumns solve_crc_patch_matrix(std::uint32_t offset, std::uint32_t region_bits) {
    // For example, offset 8 in a 20-bit region fails, because the field would end at bit 24.
    if (static_cast<std::uint64_t>(offset) + 16 > region_bits) {
        throw std::runtime_error("CRC patch field/region out of range");
    }
    // response[j]: the region's CRC when only field bit j is set.
    std::array<std::uint16_t, 16> response{};
    // A zero region with only field bit j set gives response[j], that bit's column of the linear
    // map; the bit is cleared again before the next pass.
    std::vector<std::uint8_t> buffer((region_bits + 7) / 8, 0);
    for (std::uint32_t j = 0; j < 16; ++j) {
        const std::uint32_t bit = offset + j;
        buffer[bit >> 3] = static_cast<std::uint8_t>(0x80u >> (bit & 7));
        response[j] = crc16_bits(buffer, 0, region_bits, 0);
        buffer[bit >> 3] = 0;
    }
    // Row i stands for CRC bit 15 - i; bit j of a row's low 16 bits is field
    // bit j's contribution; bit 16 carries the right-hand side.
    std::array<std::uint32_t, 16> base{};
    for (std::uint32_t i = 0; i < 16; ++i) {
        for (std::uint32_t j = 0; j < 16; ++j) {
            if ((response[j] >> (15 - i)) & 1u) base[i] |= 1u << j;
        }
    }
    CrcPatchColumns columns{};
    // For each target CRC bit k, Gauss-Jordan elimination over GF(2) on a fresh copy of the rows
    // solves which field bits produce exactly that CRC.
    for (std::uint32_t k = 0; k < 16; ++k) {
        std::array<std::uint32_t, 16> rows = base;
        rows[15 - k] |= 1u << 16;  // the target: only CRC bit k set
        std::array<std::uint32_t, 16> pivot_column{};
        std::uint32_t pivots = 0;
        for (std::uint32_t c = 0; c < 16; ++c) {
            std::uint32_t r = pivots;
            while (r < 16 && !((rows[r] >> c) & 1u)) ++r;
            if (r == 16) continue;
            std::swap(rows[r], rows[pivots]);
            for (std::uint32_t other = 0; other < 16; ++other) {
                // Clears column c from every other row, both above and below the pivot, so the
                // rows end fully reduced.
                if (other != pivots && ((rows[other] >> c) & 1u)) rows[other] ^= rows[pivots];
            }
            pivot_column[pivots] = c;
            ++pivots;
        }
        if (pivots < 16) throw std::runtime_error("CRC patch matrix is singular");
        std::uint16_t x = 0;
        // Row r now states that field bit pivot_column[r] equals the row's bit 16, so collecting
        // those bits gives the solution.
        for (std::uint32_t r = 0; r < 16; ++r) {
            if ((rows[r] >> 16) & 1u) x = static_cast<std::uint16_t>(x | (1u << pivot_column[r]));
        }
        columns[k] = x;
    }
    return columns;
}

const CrcPatchColumns& crc_patch_columns(std::uint32_t offset, std::uint32_t region_bits) {
    // The lookup and the solve both run under the lock, so a new key is solved only once.
    std::lock_guard<std::mutex> lock(crc_cache_mutex());
    auto& cache = crc_cache();
    const auto key = std::make_pair(offset, region_bits);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, solve_crc_patch_matrix(offset, region_bits)).first;
    return it->second;  // map nodes never move
}

std::size_t crc_patch_cache_size() {
    std::lock_guard<std::mutex> lock(crc_cache_mutex());
    return crc_cache().size();
}

void patch_crc_field(std::vector<std::uint8_t>& frame, std::uint32_t field_bit, std::uint32_t region_start_bit,
                     std::uint32_t region_bits) {
    const std::uint64_t region_end = static_cast<std::uint64_t>(region_start_bit) + region_bits;
    if (field_bit < region_start_bit || static_cast<std::uint64_t>(field_bit) + 16 > region_end ||
        region_end > static_cast<std::uint64_t>(frame.size()) * 8) {
        throw std::runtime_error("CRC patch field/region out of range");
    }
    auto put_bit = [&](std::uint32_t n, unsigned value) {
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (n & 7));
        frame[n >> 3] = static_cast<std::uint8_t>(value ? (frame[n >> 3] | mask) : (frame[n >> 3] & ~mask));
    };
    for (std::uint32_t j = 0; j < 16; ++j) put_bit(field_bit + j, 0);
    const std::uint16_t syndrome = crc16_bits(frame, region_start_bit, region_bits, 0);
    // The cache is keyed by the field's offset within the region, so every frame of one size
    // shares a single entry.
    const CrcPatchColumns& columns = crc_patch_columns(field_bit - region_start_bit, region_bits);
    std::uint16_t pattern = 0;
    // The XOR of the columns for the syndrome's set bits changes the CRC by exactly the syndrome,
    // which cancels it.
    for (std::uint32_t k = 0; k < 16; ++k) {
        if ((syndrome >> k) & 1u) pattern ^= columns[k];
    }
    for (std::uint32_t j = 0; j < 16; ++j) put_bit(field_bit + j, (pattern >> j) & 1u);
    if (crc16_bits(frame, region_start_bit, region_bits, 0) != 0) {
        throw std::runtime_error("internal CRC patch verification failed");
    }
}

void patch_frame_crcs(std::vector<std::uint8_t>& frame, std::uint32_t frame_words) {
    // For example, 448 kbps gives 896 words and a crc1 end bit of 16 * (448 + 112) = 8960, so the
    // region is 8944 bits from bit 16.
    const std::uint32_t crc1_region = crc1_region_end_bit(frame_words) - 16;
    const std::uint32_t crc2_region = 16u * frame_words - 16;
    patch_crc_field(frame, 16, 16, crc1_region);
    // crc2 goes second, because its region covers crc1's final value.
    patch_crc_field(frame, 16u * frame_words - 16, 16, crc2_region);
}

}  // namespace tq::ac3

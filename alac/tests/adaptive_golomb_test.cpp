#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "alac/core/adaptive_golomb.h"
#include "alac/tests/alac_bit_reader.h"
#include "testing/signals.h"

namespace tq {
namespace {

// The coder written out plainly (plain division, a bit at a time), to check
// the fast coder's codes bit for bit.
std::string reference_golomb_bits(const std::vector<std::int32_t>& residuals, std::uint32_t bit_size,
                                  std::uint32_t mb0 = 10, std::uint32_t pb = 40, std::uint32_t kb = 14) {
    std::string out;
    auto put = [&](std::uint64_t value, std::uint32_t bits) {
        for (std::uint32_t i = bits; i-- > 0;) out += ((value >> i) & 1) ? '1' : '0';
    };
    auto put_code = [&](std::uint32_t n, std::uint32_t k, std::uint32_t m, bool run) {
        const std::uint32_t q = n / m;
        if (q <= 8) {
            const std::uint32_t r = n - q * m;
            const std::uint32_t e = r == 0;
            const std::uint32_t bits = q + k + 1 - e;
            put((((1ull << q) - 1) << (bits - q)) + r + 1 - e, bits);
        } else if (run) {
            put((0x1FFull << 16) + n, 25);
        } else {
            put(0x1FF, 9);
            put(n & (bit_size == 32 ? 0xFFFFFFFFull : (1ull << bit_size) - 1), bit_size);
        }
    };
    std::uint32_t mb = mb0, zmode = 0;
    std::size_t c = 0;
    const std::size_t count = residuals.size();
    while (c < count) {
        std::uint32_t k = 0;
        while ((2u << k) <= (mb >> 9) + 3) ++k;
        if (k > kb) k = kb;
        const std::int64_t d = residuals[c];
        const std::uint32_t n = static_cast<std::uint32_t>((d < 0 ? -2 * d - 1 : 2 * d) - zmode);
        put_code(n, k, (1u << k) - 1, false);
        ++c;
        mb = n > 0xFFFF ? 0xFFFF : mb + pb * (n + zmode) - ((pb * mb) >> 9);
        zmode = 0;
        if (mb * 4 < 512 && c < count) {
            zmode = 1;
            std::uint32_t nz = 0;
            while (c < count && residuals[c] == 0) {
                ++c;
                ++nz;
                if (nz == 65535) {
                    zmode = 0;
                    break;
                }
            }
            const std::uint32_t lz = mb == 0 ? 32 : static_cast<std::uint32_t>(__builtin_clz(mb));
            const std::uint32_t kz = lz - 24 + ((mb + 16) >> 6);
            put_code(nz, kz, ((1u << kz) - 1) & ((1u << kb) - 1), true);
            mb = 0;
        }
    }
    return out;
}

// The coder's bits, written after `lead_bits` bits of a 1010... prefix (the
// coder starts mid-byte in the packets); checks the prefix survives and the
// count-only coder agrees.
std::string coded_bits(const std::vector<std::int32_t>& residuals, std::uint32_t bit_size, std::uint32_t* bits,
                       std::uint32_t lead_bits = 0) {
    std::vector<std::uint8_t> buffer(residuals.size() * 6 + 64, 0xFF);
    AlacBitBuffer writer(buffer.data(), buffer.size());
    for (std::uint32_t i = 0; i < lead_bits; ++i) bit_write(writer, (i + 1) & 1, 1);
    const auto params = standard_golomb_params();
    EXPECT_EQ(golomb_encode(params, residuals.data(), writer, static_cast<std::uint32_t>(residuals.size()), bit_size,
                            bits),
              kGolombStatusOk);
    EXPECT_EQ(writer.position(), lead_bits + *bits);
    std::uint32_t counted = 0;
    EXPECT_EQ(golomb_count(params, residuals.data(), static_cast<std::uint32_t>(residuals.size()), bit_size, &counted),
              kGolombStatusOk);
    EXPECT_EQ(counted, *bits);
    testing::AlacBitReader reader(buffer.data(), buffer.size());
    for (std::uint32_t i = 0; i < lead_bits; ++i) EXPECT_EQ(reader.read(1), (i + 1) & 1);
    std::string out;
    for (std::uint32_t i = 0; i < *bits; ++i) out += reader.read(1) ? '1' : '0';
    return out;
}

// The worked values: a zero, then a run of 100 zeros as one run code
// (k 4, m 15: 6 ones, a zero, 4 bits of 11); a folded 2^20 at 24 bits as
// nine ones and the raw value; 70000 zeros split after 65535.
TEST(AdaptiveGolomb, StatedCodes) {
    std::uint32_t bits = 0;
    EXPECT_EQ(coded_bits(std::vector<std::int32_t>(101, 0), 16, &bits), "0" "11111101011");

    EXPECT_EQ(coded_bits({1 << 19}, 24, &bits), "111111111" "000100000000000000000000");

    // 1 bit, the 65535-zero run as a 25-bit escape (all ones), a plain zero
    // (the run ended on the limit, not on a non-zero value), then the rest
    // (4463 zeros, k 8) as a second escaped run.
    std::vector<std::int32_t> long_run(70000, 0);
    const std::string split = coded_bits(long_run, 16, &bits);
    EXPECT_EQ(bits, 52u);
    EXPECT_EQ(split, "0" + std::string(25, '1') + "0" + "111111111" + "0001000101101111");
}

TEST(AdaptiveGolomb, MatchesPlainCoderOnVariedResiduals) {
    testing::TestRandom random(77);
    for (std::uint32_t bit_size : {16u, 17u, 20u, 21u, 24u, 32u}) {
        for (int shape = 0; shape < 4; ++shape) {
            std::vector<std::int32_t> residuals(3000);
            const std::int64_t limit = bit_size == 32 ? (1ll << 31) - 1 : (1ll << (bit_size - 1)) - 1;
            for (std::size_t i = 0; i < residuals.size(); ++i) {
                const std::uint64_t r = random.next_u64();
                std::int64_t v = 0;
                switch (shape) {
                    case 0: v = static_cast<std::int64_t>(r % (2 * limit + 2)) - limit - 1; break;  // full scale
                    case 1: v = static_cast<std::int64_t>(r % 201) - 100; break;                    // small
                    case 2: v = (r % 7 == 0) ? static_cast<std::int64_t>(r % 9) - 4 : 0; break;     // sparse
                    default:  // bursts of silence and loud stretches
                        v = ((i / 300) % 2) ? static_cast<std::int64_t>(r % 60001) - 30000 : 0;
                        break;
                }
                residuals[i] = static_cast<std::int32_t>(v);
            }
            std::uint32_t bits = 0;
            EXPECT_EQ(coded_bits(residuals, bit_size, &bits, shape * 3), reference_golomb_bits(residuals, bit_size))
                << "bit_size " << bit_size << " shape " << shape;

            // Counted a step at a time, stopping at several points, the
            // total is the whole count's (the long run included).
            const auto count = static_cast<std::uint32_t>(residuals.size());
            std::uint32_t counted = 0;
            golomb_count(standard_golomb_params(), residuals.data(), count, bit_size, &counted);
            for (std::uint32_t steps : {0u, 1u, 299u, 301u, 5000u}) {
                GolombCounter counter(residuals.data(), count, bit_size);
                for (std::uint32_t i = 0; i < steps; ++i) counter.step();
                EXPECT_EQ(counter.done(), steps >= 5000u);
                EXPECT_EQ(counter.finish(), counted) << "bit_size " << bit_size << " shape " << shape << " " << steps;
                EXPECT_TRUE(counter.done());
            }
        }
    }
}

// Written a piece at a time while the residuals "arrive" (ready growing by
// various strides, zero runs waiting at the ready edge and resuming, runs
// ending on the block's end and on the 65535 limit), from a mid-byte start:
// the same bits and count as golomb_encode, the lead bits kept.
TEST(AdaptiveGolomb, PiecewiseWriterMatchesEncoder) {
    testing::TestRandom random(31);
    std::vector<std::vector<std::int32_t>> blocks;
    blocks.emplace_back(std::vector<std::int32_t>(70000, 0));  // the longest run, then the rest
    for (int shape = 0; shape < 3; ++shape) {
        std::vector<std::int32_t> residuals(4096);
        for (std::size_t i = 0; i < residuals.size(); ++i) {
            const std::uint64_t r = random.next_u64();
            if (shape == 0) residuals[i] = (r % 5 == 0) ? static_cast<std::int32_t>(r % 7) - 3 : 0;  // sparse
            if (shape == 1) residuals[i] = ((i / 500) % 2) ? static_cast<std::int32_t>(r % 40001) - 20000 : 0;
            if (shape == 2) residuals[i] = i >= 4000 ? 0 : static_cast<std::int32_t>(r % 3) - 1;  // ends in a run
        }
        blocks.push_back(residuals);
    }
    for (const auto& residuals : blocks) {
        const auto count = static_cast<std::uint32_t>(residuals.size());
        for (std::uint32_t lead_bits : {0u, 5u}) {
            std::vector<std::uint8_t> want(count * 6 + 64, 0xAA), got(count * 6 + 64, 0x55);
            AlacBitBuffer want_writer(want.data(), want.size()), got_writer(got.data(), got.size());
            for (std::uint32_t i = 0; i < lead_bits; ++i) {
                bit_write(want_writer, i & 1, 1);
                bit_write(got_writer, i & 1, 1);
            }
            std::uint32_t bits = 0;
            golomb_encode(standard_golomb_params(), residuals.data(), want_writer, count, 17, &bits);
            for (std::uint32_t stride : {1u, 3u, 97u}) {
                AlacBitBuffer writer = got_writer;
                std::uint32_t written = 0;
                // What is not ready yet holds values that would end a run.
                std::vector<std::int32_t> arriving(count, 12345);
                {
                    GolombWriter coder(writer, arriving.data(), count, 17);
                    std::uint32_t filled = 0;
                    for (std::uint32_t ready = 1; ready < count; ready += stride) {
                        std::copy(residuals.begin() + filled, residuals.begin() + ready, arriving.begin() + filled);
                        filled = ready;
                        coder.step(ready);
                    }
                    arriving = residuals;
                    written = coder.finish();
                }
                const std::string where = "count " + std::to_string(count) + " stride " + std::to_string(stride);
                EXPECT_EQ(written, bits) << where;
                ASSERT_EQ(writer.position(), want_writer.position()) << where;
                bit_byte_align(writer);
                AlacBitBuffer aligned = want_writer;
                bit_byte_align(aligned);
                EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + writer.bytes_used()),
                          std::vector<std::uint8_t>(want.begin(), want.begin() + aligned.bytes_used()))
                    << where;
            }
        }
    }
}

// Parameters other than the encoder's own take the same coder.
TEST(AdaptiveGolomb, OtherParameters) {
    testing::TestRandom random(5);
    std::vector<std::int32_t> residuals(2000);
    for (std::size_t i = 0; i < residuals.size(); ++i) {
        residuals[i] = (i / 200) % 2 ? static_cast<std::int32_t>(random.next_u64() % 3001) - 1500 : 0;
    }
    GolombParams params = standard_golomb_params();
    params.mb0 = 300;
    params.pb = 20;
    params.kb = 10;
    params.wb = (1u << 10) - 1;
    std::vector<std::uint8_t> buffer(20000, 0);
    AlacBitBuffer writer(buffer.data(), buffer.size());
    std::uint32_t bits = 0;
    ASSERT_EQ(golomb_encode(params, residuals.data(), writer, 2000, 16, &bits), kGolombStatusOk);
    testing::AlacBitReader reader(buffer.data(), buffer.size());
    std::string out;
    for (std::uint32_t i = 0; i < bits; ++i) out += reader.read(1) ? '1' : '0';
    EXPECT_EQ(out, reference_golomb_bits(residuals, 16, 300, 20, 10));
}

TEST(AdaptiveGolomb, RefusesBadBitSizeAndWritesNothing) {
    std::vector<std::uint8_t> buffer(16, 0x77);
    AlacBitBuffer writer(buffer.data(), buffer.size());
    bit_write(writer, 0x5, 3);  // mid-byte: the refused call leaves these bits and the position alone
    const std::int32_t residual = 5;
    std::uint32_t bits = 123;
    GolombParams odd = standard_golomb_params();
    odd.wb = 0x1FFF;
    for (std::uint32_t bad : {0u, 33u}) {
        EXPECT_EQ(golomb_encode(standard_golomb_params(), &residual, writer, 1, bad, &bits), kGolombStatusParamError);
        EXPECT_EQ(bits, 0u);
        EXPECT_EQ(writer.position(), 3u);
        EXPECT_EQ(golomb_count(standard_golomb_params(), &residual, 1, bad, &bits), kGolombStatusParamError);
    }
    EXPECT_EQ(golomb_encode(odd, &residual, writer, 1, 16, &bits), kGolombStatusParamError);
    EXPECT_EQ(writer.position(), 3u);
    EXPECT_EQ(buffer[0] >> 5, 0x5);
    EXPECT_EQ(golomb_encode(standard_golomb_params(), &residual, writer, 0, 16, &bits), kGolombStatusOk);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(writer.position(), 3u);
}

}  // namespace
}  // namespace tq

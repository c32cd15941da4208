// The bit allocation against a second, table-driven transcription of the
// A/52 routine that reads the standard's tables from the copies kept beside
// this test, and those tables against the copies embedded in the encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ac3/alloc/bit_allocation.h"
#include "ac3/alloc/bit_allocation_tables.h"
#include "ac3/alloc/mantissa_quantizer.h"
#include "ac3/testing/a52_bit_allocation.h"
#include "platform/cpu_features.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace tq::ac3 {
namespace {

// The tables beside this file. A compiler cache may name the file relative
// to the build folder, which the tests need not run in: a relative name,
// less its leading "..", is looked for from the working folder up.
std::filesystem::path data_dir() {
    const std::filesystem::path here = std::filesystem::path(__FILE__).parent_path() / "data";
    if (here.is_absolute()) return here;
    std::filesystem::path inside;
    for (const std::filesystem::path& part : here) {
        if (!(inside.empty() && part == "..")) inside /= part;
    }
    for (std::filesystem::path dir = std::filesystem::current_path();; dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / inside)) return dir / inside;
        if (dir == dir.parent_path()) return here;
    }
}

// Every whitespace-separated number of a table file (decimal or 0x hex,
// signed), skipping words that are not numbers (row names).
std::vector<int> read_numbers(const std::string& name, int column = -1, int columns = 0) {
    std::ifstream in(data_dir() / name);
    EXPECT_TRUE(in) << name;
    std::vector<int> values;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        int index = 0;
        while (words >> word) {
            if (word.find_first_of("0123456789") == std::string::npos) continue;
            if (column < 0 || index % columns == column) values.push_back(static_cast<int>(std::stol(word, nullptr, 0)));
            ++index;
        }
    }
    return values;
}

std::map<std::string, std::vector<int>> read_parameters() {
    std::ifstream in(data_dir() / "bit_allocation_parameters.txt");
    std::map<std::string, std::vector<int>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, word;
        words >> name;
        while (words >> word) rows[name].push_back(static_cast<int>(std::stol(word, nullptr, 0)));
    }
    return rows;
}

template <typename Array>
std::vector<int> as_ints(const Array& a) {
    return std::vector<int>(a.begin(), a.end());
}

TEST(Ac3Tables, EmbeddedCopiesMatchTheStandardsTables) {
    const auto params = read_parameters();
    EXPECT_EQ(as_ints(k_slowdec), params.at("slowdec"));
    EXPECT_EQ(as_ints(k_fastdec), params.at("fastdec"));
    EXPECT_EQ(as_ints(k_slowgain), params.at("slowgain"));
    EXPECT_EQ(as_ints(k_dbpbtab), params.at("dbpbtab"));
    EXPECT_EQ(as_ints(k_floortab), params.at("floortab"));
    EXPECT_EQ(k_floortab.back(), -0x800);
    EXPECT_EQ(as_ints(k_fastgain), params.at("fastgain"));
    EXPECT_EQ(as_ints(k_bndtab), read_numbers("bndtab.txt", 0, 2));
    EXPECT_EQ(as_ints(k_bndsz), read_numbers("bndtab.txt", 1, 2));
    EXPECT_EQ(k_bndtab[49] + k_bndsz[49], 253);
    EXPECT_EQ(as_ints(k_latab), read_numbers("latab.txt"));
    EXPECT_EQ(as_ints(k_hth48), read_numbers("hth.txt", 0, 3));
    EXPECT_EQ(as_ints(k_baptab), read_numbers("baptab.txt"));
}

// ---- the second transcription --------------------------------------------

// The standard's routine (the tests' own transcription, which the frame
// reader shares) run on the tables read from the copies beside this test.
const test::A52Tables& tables() {
    static const test::A52Tables t = [] {
        const auto p = read_parameters();
        test::A52Tables r{p.at("slowdec"), p.at("fastdec"), p.at("slowgain"), p.at("dbpbtab"), p.at("floortab"),
                          p.at("fastgain"), read_numbers("bndtab.txt", 0, 2), read_numbers("bndtab.txt", 1, 2),
                          read_numbers("latab.txt"), read_numbers("hth.txt", 0, 3), read_numbers("baptab.txt"), {}};
        test::derive_masktab(r);
        return r;
    }();
    return t;
}

std::vector<std::uint8_t> reference_bap(const std::vector<std::uint8_t>& exp, int start, int end,
                                        const BitAllocParams& prm, bool coupled, int cplfleak, int cplsleak) {
    return test::a52_bap(tables(), exp, start, end, prm, coupled, cplfleak, cplsleak);
}

// Exponent shapes: random walks with slope, a tone-like dip, flat silence.
std::vector<std::vector<std::uint8_t>> exponent_fixtures() {
    std::vector<std::vector<std::uint8_t>> out;
    tq::testing::TestRandom random(2026);
    for (int f = 0; f < 40; ++f) {
        std::vector<std::uint8_t> e(256);
        int v = static_cast<int>(random.next_u64() % 12);
        for (int k = 0; k < 256; ++k) {
            v += static_cast<int>(random.next_u64() % 5) - 2 + (k % 37 == 0 ? 1 : 0);
            v = std::clamp(v, 0, 24);
            e[k] = static_cast<std::uint8_t>(v);
        }
        out.push_back(e);
    }
    std::vector<std::uint8_t> tone(256, 20);
    for (int k = 30; k < 35; ++k) tone[k] = static_cast<std::uint8_t>(2 + std::abs(k - 32));
    out.push_back(tone);
    out.push_back(std::vector<std::uint8_t>(256, 24));
    return out;
}

TEST(Ac3BitAllocation, MatchesTheReferenceForFullBandwidthLfeAndCouplingChannels) {
    struct Range {
        int start, end;
        bool coupled;
    };
    const Range ranges[] = {{0, 73, false}, {0, 157, false}, {0, 253, false}, {0, 7, false},
                            {85, 193, true}, {97, 205, true}, {109, 217, true}};
    const std::pair<int, int> offsets[] = {{0, 0}, {0, 1}, {15, 0}, {30, 4}, {45, 8}, {63, 15}};
    int compared = 0;
    for (const auto& exps : exponent_fixtures()) {
        for (const Range& r : ranges) {
            for (const auto& [coarse, fine] : offsets) {
                const BitAllocParams prm = encoder_bit_alloc_params(static_cast<std::uint8_t>(coarse),
                                                                    static_cast<std::uint8_t>(fine));
                for (int leak : {0, 3, 7}) {
                    const auto ours = r.coupled ? compute_bap_coupled(exps, r.start, r.end, prm, leak, 7 - leak)
                                                : compute_bap(exps, r.start, r.end, prm);
                    const auto ref = reference_bap(exps, r.start, r.end, prm, r.coupled, leak, 7 - leak);
                    ASSERT_EQ(ours, ref) << "range " << r.start << ".." << r.end << " csnr " << coarse << " fsnr "
                                         << fine << " leak " << leak;
                    ++compared;
                    // One masking curve serves every SNR offset: its baps and
                    // its tally of mantissa bits agree with the reference.
                    const BitAllocParams other_offsets = encoder_bit_alloc_params(7, 3);
                    const MaskingCurve curve =
                        r.coupled ? compute_masking_curve_coupled(exps, r.start, r.end, other_offsets, leak, 7 - leak)
                                  : compute_masking_curve(exps, r.start, r.end, other_offsets);
                    ASSERT_EQ(bap_from_curve(curve, prm.csnroffst, prm.fsnroffst), ref);
                    MantissaTally tally;
                    tally.add(curve, prm.csnroffst, prm.fsnroffst);
                    ASSERT_EQ(tally.bits(), count_mantissa_bits(std::vector<std::vector<std::uint8_t>>{ref}));
                    if (!r.coupled) break;
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);
}

// The fit tallies a curve from its exponents counted by band: the bits and
// the counts of baps 1, 2 and 4 must be those of the curve's coefficients
// one by one at every pair of offsets, over full-bandwidth ranges that end
// inside a band, the LFE and coupling channels, and exponents that run to
// 24 (a band whose baps all end at 0, others where they all reach 15);
// plainly and in AVX2 (where the CPU has it), at every offset, with the
// curve's baps and its tally coefficient by coefficient alike in both.
TEST(Ac3BitAllocation, ExponentsCountedByBandTallyAsEachCoefficient) {
    const bool avx2 = tq::platform::cpu_has_avx2();
    struct Range {
        int start, end;
        bool coupled;
    };
    const Range ranges[] = {{0, 73, false}, {0, 157, false}, {0, 253, false}, {0, 7, false},  {0, 1, false},
                            {0, 60, false}, {0, 230, false}, {85, 193, true}, {109, 217, true}, {37, 253, true}};
    std::vector<std::vector<std::uint8_t>> fixtures = exponent_fixtures();
    fixtures.push_back(std::vector<std::uint8_t>(256, 0));
    // Values past A/52's 24 are counted too (sorted the long way).
    std::vector<std::uint8_t> beyond = fixtures[0];
    for (std::size_t k = 0; k < beyond.size(); k += 7) beyond[k] = static_cast<std::uint8_t>(25 + k % 40);
    beyond[250] = 255;
    fixtures.push_back(beyond);
    int compared = 0, nonzero = 0;
    for (const auto& exps : fixtures) {
        for (const Range& r : ranges) {
          // The encoder's floor, the highest and the one under zero.
          for (const std::uint8_t floorcod : {kFloorcod, std::uint8_t{0}, std::uint8_t{7}}) {
            BitAllocParams prm = encoder_bit_alloc_params(0, 0);
            prm.floorcod = floorcod;
            const MaskingCurve curve = r.coupled ? compute_masking_curve_coupled(exps, r.start, r.end, prm, 2, 5)
                                                 : compute_masking_curve(exps, r.start, r.end, prm);
            const BandExponentCounts counts(curve);
            for (int coarse = 0; coarse < 64; ++coarse) {
                for (int fine = 0; fine < 16; ++fine) {
                    const auto c = static_cast<std::uint8_t>(coarse);
                    const auto f = static_cast<std::uint8_t>(fine);
                    MantissaTally by_coefficient, by_band;
                    by_coefficient.add(curve, c, f, DctKernel::generic);
                    by_band.add(counts, c, f, DctKernel::generic);
                    std::vector<std::uint8_t> baps(curve.size, 7);
                    bap_from_curve(curve, c, f, baps, DctKernel::generic);
                    // The ungrouped bits and each grouped count alike.
                    ASSERT_TRUE(by_band == by_coefficient)
                        << "range " << r.start << ".." << r.end << " csnr " << coarse << " fsnr " << fine;
                    if (avx2) {
                        MantissaTally by_rows, by_coefficients_wide;
                        by_rows.add(counts, c, f, DctKernel::avx2);
                        by_coefficients_wide.add(curve, c, f, DctKernel::avx2);
                        std::vector<std::uint8_t> wide_baps(curve.size, 7);
                        bap_from_curve(curve, c, f, wide_baps, DctKernel::avx2);
                        ASSERT_TRUE(by_rows == by_coefficient)
                            << "AVX2, range " << r.start << ".." << r.end << " csnr " << coarse << " fsnr " << fine;
                        ASSERT_TRUE(by_coefficients_wide == by_coefficient)
                            << "AVX2, range " << r.start << ".." << r.end << " csnr " << coarse << " fsnr " << fine;
                        ASSERT_EQ(wide_baps, baps)
                            << "AVX2, range " << r.start << ".." << r.end << " csnr " << coarse << " fsnr " << fine;
                    }
                    ASSERT_EQ(by_band.bits(), count_mantissa_bits(std::vector<std::vector<std::uint8_t>>{baps}));
                    ++compared;
                    nonzero += by_band.bits() != 0;
                }
            }
          }
        }
    }
    EXPECT_GT(compared, 10000);
    EXPECT_GT(nonzero, compared / 2);
    EXPECT_LT(nonzero, compared);
}

// A curve made from the same inputs is taken from those lately made: each
// row differs from the one before in one input only (an exponent at the
// range's last bin, the range, the vector's length, a code, a coupling
// leak), and asked for again after the others, it must still be its own
// curve (made afresh with the threshold in quiet given, or, coupled, baps
// as the reference's).
TEST(Ac3BitAllocation, CurvesLatelyMadeServeOnlyTheSameInputs) {
    struct Row {
        std::vector<std::uint8_t> exponents;
        std::uint32_t start, end;
        std::uint8_t floorcod;
        bool coupled;
        std::uint8_t fast_leak;
    };
    std::vector<std::uint8_t> base = exponent_fixtures()[3];
    std::vector<std::uint8_t> last_bin = base;
    last_bin[156] = static_cast<std::uint8_t>(last_bin[156] == 24 ? 23 : last_bin[156] + 1);
    std::vector<std::uint8_t> longer = base;
    longer.resize(base.size() + 3, 5);
    const std::vector<Row> rows = {
        {base, 0, 157, kFloorcod, false, 0},  {last_bin, 0, 157, kFloorcod, false, 0},
        {base, 0, 156, kFloorcod, false, 0},  {longer, 0, 157, kFloorcod, false, 0},
        {base, 0, 157, 7, false, 0},          {base, 85, 193, kFloorcod, true, 0},
        {base, 85, 193, kFloorcod, true, 7},  {last_bin, 85, 193, kFloorcod, true, 7},
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[pass == 1 ? rows.size() - 1 - i : i];
            BitAllocParams prm = encoder_bit_alloc_params(0, 0);
            prm.floorcod = r.floorcod;
            if (r.coupled) {
                const MaskingCurve curve =
                    compute_masking_curve_coupled(r.exponents, r.start, r.end, prm, r.fast_leak, 7 - r.fast_leak);
                for (std::uint8_t coarse = 0; coarse < 64; coarse += 3) {
                    prm.csnroffst = coarse;
                    EXPECT_EQ(bap_from_curve(curve, coarse, 0),
                              reference_bap(r.exponents, r.start, r.end, prm, true, r.fast_leak, 7 - r.fast_leak))
                        << "pass " << pass << " row " << i << " csnr " << int{coarse};
                }
                continue;
            }
            const MaskingCurve recent = compute_masking_curve(r.exponents, r.start, r.end, prm);
            const MaskingCurve fresh = compute_masking_curve(r.exponents, r.start, r.end, prm, k_hth48);
            EXPECT_TRUE(recent.start == fresh.start && recent.end == fresh.end && recent.size == fresh.size &&
                        recent.floor == fresh.floor && recent.mask == fresh.mask &&
                        recent.exponents == fresh.exponents)
                << "pass " << pass << " row " << i;
        }
    }
}

TEST(Ac3BitAllocation, OtherParameterCodesMatchTheReferenceToo) {
    const auto exps = exponent_fixtures()[3];
    for (std::uint8_t code = 0; code < 4; ++code) {
        BitAllocParams prm{code, static_cast<std::uint8_t>(3 - code), code, code,
                           static_cast<std::uint8_t>(2 * code + 1), static_cast<std::uint8_t>(7 - code), 20, 5};
        EXPECT_EQ(compute_bap(exps, 0, 253, prm), reference_bap(exps, 0, 253, prm, false, 0, 0));
    }
}

TEST(Ac3BitAllocation, ZeroSnrOffsetsGiveNoBitsAtAll) {
    const std::vector<std::uint8_t> loud(256, 0);
    const auto bap = compute_bap(loud, 0, 253, encoder_bit_alloc_params(0, 0));
    EXPECT_TRUE(std::all_of(bap.begin(), bap.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(bap.size(), 256u);
    const auto some = compute_bap(loud, 0, 253, encoder_bit_alloc_params(15, 0));
    EXPECT_TRUE(std::any_of(some.begin(), some.end(), [](std::uint8_t b) { return b != 0; }));
}

TEST(Ac3BitAllocation, RefusesBadRangesParametersAndLeaks) {
    using tq::testing::expect_throw_message;
    const std::vector<std::uint8_t> e(256, 10);
    const auto p = encoder_bit_alloc_params(30, 0);
    expect_throw_message<std::runtime_error>([&] { compute_bap(e, 10, 10, p); }, "invalid bit-allocation mantissa range");
    expect_throw_message<std::runtime_error>([&] { compute_bap(e, 0, 254, p); }, "invalid bit-allocation mantissa range");
    expect_throw_message<std::runtime_error>([&] { compute_masking_curve(e, 0, 254, p); },
                                             "invalid bit-allocation mantissa range");
    expect_throw_message<std::runtime_error>([&] { compute_bap(std::vector<std::uint8_t>(50, 1), 0, 73, p); },
                                             "invalid bit-allocation mantissa range");
    BitAllocParams bad = p;
    bad.floorcod = 8;
    expect_throw_message<std::runtime_error>([&] { compute_bap(e, 0, 73, bad); }, "invalid bit-allocation parameter");
    bad = p;
    bad.csnroffst = 64;
    expect_throw_message<std::runtime_error>([&] { compute_bap(e, 0, 73, bad); }, "invalid bit-allocation parameter");
    expect_throw_message<std::runtime_error>([&] { compute_bap_coupled(e, 85, 193, p, 8, 0); },
                                             "invalid coupling leak parameter");
    const MaskingCurve curve = compute_masking_curve(e, 0, 73, p);
    expect_throw_message<std::runtime_error>([&] { bap_from_curve(curve, 64, 0); }, "invalid bit-allocation parameter");
    expect_throw_message<std::runtime_error>([&] { MantissaTally().add(curve, 0, 16); },
                                             "invalid bit-allocation parameter");
}

}  // namespace
}  // namespace tq::ac3

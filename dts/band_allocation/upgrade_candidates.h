// One step of the adaptive allocator: the upgrade of a band to its next ABITS,
// its priority, and the order in which candidates are taken (by the heap and
// by the scan alike).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dts/band_allocation/adaptive_allocation.h"
#include "dts/quant/nfe_quantizer.h"
#include "dts/subband_frame_view.h"

namespace tq::dts {

struct AdaptiveUpgrade {
    std::uint32_t subframe = 0;
    std::uint32_t channel = 0;
    std::uint32_t band = 0;
    QuantizerChoice quantizer;   // the band's quantiser after the upgrade
    double new_mse = 0.0;        // the band's MSE after the upgrade
    double priority = 0.0;       // weighted error reduction per extra bit
    std::uint32_t extra_bits = 0;
};

// choose_baseline_quantizer with min = max = abits (8..26): the smallest scale
// at which the peak fits ABITS' positive code range (the largest scale when
// none does). Same errors.
QuantizerChoice choose_quantizer_at(const double* samples, std::uint32_t n, std::uint8_t abits);

// Payload bits of one band coded at `abits`: its 8 codes and its 6-bit scale
// index, 8 x (ABITS - 3) + 6; 0 for ABITS 0. The ABITS field itself belongs to
// the side information and is paid whether the band is coded or not.
std::uint32_t band_payload_bits(std::uint8_t abits);

// (rms^2 x 1e-15 + gain) x (channel_factor x weight) / extra_bits, evaluated
// in that order. The small rms term keeps a band whose next step gains
// nothing on the list, behind every band that gains.
double upgrade_priority(double rms, double gain, double channel_factor, double weight, std::uint32_t extra_bits);

// The upgrade of band (subframe, channel, band) of `allocation` with channel
// factor k, or none when:
//   - the band's rms is at or below `silence_floor`, or its peak <= 1e-18;
//   - it is at config.max_abits already;
//   - the step adds no bits, or its priority is not finite.
// The next ABITS is current + 1, or config.min_abits when uncoded; the new MSE
// is quantization_mse of the band's 8 samples (slots 8 s .. 8 s + 7 of
// `subbands`), and the gain max(current MSE - new MSE, 0).
// Indices must lie inside the allocation and the view.
std::optional<AdaptiveUpgrade> make_upgrade_candidate(const AdaptiveAllocation& allocation, double silence_floor,
                                                      const AdaptiveAllocConfig& config,
                                                      const SubbandFrameView& subbands, std::uint32_t subframe,
                                                      std::uint32_t channel, std::uint32_t band,
                                                      double channel_factor);

// The same for a band given by its record and its 8 samples (contiguous);
// the result carries the given indices. The record's peak must be the
// samples' largest |x| (the quantiser is chosen from it). The allocator's own
// path.
std::optional<AdaptiveUpgrade> make_band_upgrade(const BandAllocation& state, const double* samples,
                                                 double silence_floor, const AdaptiveAllocConfig& config,
                                                 std::uint32_t subframe, std::uint32_t channel, std::uint32_t band,
                                                 double channel_factor);

// What make_band_upgrade finds before it tries the quantiser, for a search
// that puts the quantiser off until the band could be next: none where it
// gives none at that stage (a band at or below the silence floor, without a
// peak, or at max_abits); else the indices, the extra bits the candidate will
// have (a band with a peak always takes the next ABITS) and, as priority,
// upgrade_priority with the gain taken as the whole current MSE. The MSE
// after a step is never negative and rounding keeps the order of values, so
// this is no lower than the candidate's own priority whenever `sound` is
// set: the current MSE is not negative, channel_factor x weight is not
// negative, and the bound is finite. Otherwise the band needs its candidate.
struct UpgradeBound {
    AdaptiveUpgrade upgrade;  // no quantiser and no new MSE yet
    bool sound = false;
};
std::optional<UpgradeBound> bound_band_upgrade(const BandAllocation& state, double silence_floor,
                                               const AdaptiveAllocConfig& config, std::uint32_t subframe,
                                               std::uint32_t channel, std::uint32_t band, double channel_factor);

// True when `a` is taken before `b`: higher priority first; at equal
// priority (exact comparison) the smaller (subframe, channel, band). A strict
// total order on candidates of distinct bands, so heap and scan agree.
bool upgrade_comes_first(const AdaptiveUpgrade& a, const AdaptiveUpgrade& b);

// A max-heap of candidates under upgrade_comes_first (the first is on top).
// Candidates stay in the slot they were entered in; the heap itself moves
// only 16-byte keys that compare as one unsigned 128-bit number: the
// priority's bits mapped to an order-keeping integer above the band's place
// (subframe, channel, band) reversed, so that a larger key comes first.
// Candidates of distinct bands come out in one order whatever way they went
// in. The place must fit its key: subframe < 2^16, channel and band < 2^8
// (a frame has 4 subframes, at most 5 channels and 32 bands); priorities
// must not be NaN.
class UpgradeHeap {
public:
    void reserve(std::size_t n);
    // Empties the heap, keeping its storage.
    void clear();
    bool empty() const { return keys_.empty(); }
    void push(const AdaptiveUpgrade& upgrade);
    // The first candidate. The heap must not be empty.
    const AdaptiveUpgrade& top() const { return items_[slot_of(keys_.front())]; }
    // Removes the top. The heap must not be empty.
    void pop();
    // pop() then push(upgrade), in one pass down the heap.
    void replace_top(const AdaptiveUpgrade& upgrade);
    // The same for an upgrade that mostly stays at or near the top (a
    // priority a little lower than the one it replaces).
    void update_top(const AdaptiveUpgrade& upgrade);

private:
    __extension__ using Key = unsigned __int128;
    static Key key_of(const AdaptiveUpgrade& upgrade, std::uint32_t slot);
    static std::uint32_t slot_of(Key key) { return static_cast<std::uint32_t>(key); }
    void climb(std::size_t at, Key key);
    void sift_down(Key key, bool to_leaf);

    std::vector<Key> keys_;
    std::vector<AdaptiveUpgrade> items_;
    std::vector<std::uint32_t> free_slots_;
};

}  // namespace tq::dts

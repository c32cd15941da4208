// FLAC test inputs made with the flac tool from WAVE fixtures, and the one
// piece of FLAC's layout that tests need to damage or splice such files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/process.h"

namespace tq::testing {

// Encodes the WAVE file `wav` into `flac` with the flac tool (silent, output
// replaced when it exists). `extra` goes before the file names, e.g.
// {"--channel-map=none"} for a WAVE channel mask that FLAC has no layout for.
// Returns the tool's result; exit code 0 on success.
ProcessResult encode_flac_with_tool(const std::string& wav, const std::string& flac,
                                    const std::vector<std::string>& extra = {});

// Offset of the first audio frame of a FLAC file: past "fLaC" and every
// metadata block. Throws std::runtime_error when the metadata is cut short.
std::size_t flac_audio_offset(const std::vector<std::uint8_t>& bytes);

// A stream cut at a frame boundary: the metadata of `whole` (its STREAMINFO
// total and MD5 included) followed by the audio frames of `shorter`, a FLAC of
// the first samples of the same signal made with the same block size. Every
// frame decodes cleanly; only the stated length tells the tail is missing.
std::vector<std::uint8_t> flac_cut_at_frame(const std::vector<std::uint8_t>& whole,
                                            const std::vector<std::uint8_t>& shorter);

// The STREAMINFO fields that tests alter (STREAMINFO is the first block).
void set_flac_total_samples(std::vector<std::uint8_t>& bytes, std::uint64_t total);  // 36 bits
void set_flac_sample_rate(std::vector<std::uint8_t>& bytes, std::uint32_t rate);         // 20 bits
void flip_flac_md5_byte(std::vector<std::uint8_t>& bytes);                           // one byte of the MD5
void clear_flac_md5(std::vector<std::uint8_t>& bytes);                               // "no signature"

}  // namespace tq::testing

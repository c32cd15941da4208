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

}  // namespace tq::testing

// String-to-number conversions with the exact semantics and messages of the
// standard library's stod/stoi/stoul as the programs' users see them:
// leading white space skipped, the longest numeric prefix taken, the rest
// ignored (its length reported through *consumed).
//
// Errors:  std::invalid_argument "invalid <fn> argument" when no number starts
// the text, std::out_of_range "<fn> argument out of range" when the value does
// not fit.  libstdc++ says only "stod" etc., hence these wrappers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tq::num {

double parse_stod(const std::string& text, std::size_t* consumed = nullptr);
int parse_stoi(const std::string& text, std::size_t* consumed = nullptr);

// 32-bit unsigned, as on the original platform where unsigned long is 32 bits.
// A leading '-' (after white space) is refused as "invalid stoul argument"
// rather than wrapped around.
std::uint32_t parse_stoul(const std::string& text, std::size_t* consumed = nullptr);

}  // namespace tq::num

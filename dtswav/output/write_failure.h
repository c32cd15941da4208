// tq-dts-wav's messages about a failed create or write: the program's text,
// then the system's reason ("error writing WAV output: No space left on
// device").
#pragma once

#include <string>

namespace tq::dtswav {

// Throws std::runtime_error with `text` + ": " + the text of
// `error_number` (just `text` when the number is 0).
[[noreturn]] void throw_with_reason(const std::string& text, int error_number);

}  // namespace tq::dtswav

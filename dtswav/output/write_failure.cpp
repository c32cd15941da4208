/*
 * Builds the thrown message from the caller's text plus strerror of the error number, or the text
 * alone for 0.
 */
#include "dtswav/output/write_failure.h"

#include <cstring>
#include <stdexcept>

namespace tq::dtswav {

void throw_with_reason(const std::string& text, int error_number) {
    if (error_number == 0) throw std::runtime_error(text);
    throw std::runtime_error(text + ": " + std::strerror(error_number));
}

}  // namespace tq::dtswav

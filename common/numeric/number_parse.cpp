/*
 * Wraps strtod, strtol and strtoull. errno is reset before each call so that ERANGE reflects that
 * call alone. An end pointer equal to the start means no digits were read.
 */
#include "numeric/number_parse.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace tq::num {

double parse_stod(const std::string& text, std::size_t* consumed) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin) throw std::invalid_argument("invalid stod argument");
    if (errno == ERANGE) throw std::out_of_range("stod argument out of range");
    // The count includes any leading white space the parse skipped.
    if (consumed != nullptr) *consumed = static_cast<std::size_t>(end - begin);
    return value;
}

int parse_stoi(const std::string& text, std::size_t* consumed) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin) throw std::invalid_argument("invalid stoi argument");
    // A value that fits long but not int is also out of range. For example, 3000000000 where long
    // is 64 bits.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        throw std::out_of_range("stoi argument out of range");
    }
    if (consumed != nullptr) *consumed = static_cast<std::size_t>(end - begin);
    return static_cast<int>(value);
}

std::uint32_t parse_stoul(const std::string& text, std::size_t* consumed) {
    const char* begin = text.c_str();
    const char* p = begin;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    // strtoull would accept "-1" and negate it to a huge value, so the sign is checked first, past
    // any white space.
    if (*p == '-') throw std::invalid_argument("invalid stoul argument");
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 10);
    if (end == begin) throw std::invalid_argument("invalid stoul argument");
    // The result must fit 32 bits: 4294967295 is accepted and 4294967296 is out of range. A
    // leading '+' is accepted.
    if (errno == ERANGE || value > UINT32_MAX) throw std::out_of_range("stoul argument out of range");
    if (consumed != nullptr) *consumed = static_cast<std::size_t>(end - begin);
    return static_cast<std::uint32_t>(value);
}

}  // namespace tq::num

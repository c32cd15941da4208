// --make-lle-test: a synthetic 16-bit file whose LSBs carry type-B HDCD
// packets stepping the Low-Level Gain through 0, -4, -2 and 0 dB.
#pragma once

namespace tq::hdcd {

// 0 written, 1 error.
int make_lle_test_file(const char* path);

}  // namespace tq::hdcd

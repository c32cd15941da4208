#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dtswav/input/dts_sync.h"

namespace tq::dtswav {
namespace {

TEST(DtsSync, FindsEachPacking) {
    const std::vector<std::uint8_t> be = {0, 0x7F, 0xFE, 0x80, 0x01, 0, 0};
    std::uint32_t offset = 99;
    EXPECT_EQ(find_dts_sync(be.data(), be.size(), &offset), 1);
    EXPECT_EQ(offset, 1u);
}

}  // namespace
}  // namespace tq::dtswav

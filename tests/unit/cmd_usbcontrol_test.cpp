// The USB ids of `usbmanager set on|off` are read as base-16 numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "cmd/handlers.h"

namespace quellon::cmd {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct HexCase {
  std::string text;
  int64_t value;
};

class ParseHexIDTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(ParseHexIDTest, Reads) {
  EXPECT_EQ(ParseHexID(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseHexIDTest,
    ::testing::Values(HexCase{"0781", 0x781}, HexCase{"781", 1921}, HexCase{"1234", 4660},
                      HexCase{"FFFF", 65535}, HexCase{"ffff", 65535}, HexCase{"aBcD", 0xabcd},
                      HexCase{"0", 0}, HexCase{"+10", 16}, HexCase{"-1", -1}, HexCase{"-ff", -255},
                      HexCase{"00000000000000000000000000001", 1},
                      HexCase{"7fffffffffffffff", kMax}, HexCase{"-7fffffffffffffff", -kMax},
                      HexCase{"-8000000000000000", kMin}));

INSTANTIATE_TEST_SUITE_P(
    BeyondTheRangeGivesTheNearestBound, ParseHexIDTest,
    ::testing::Values(HexCase{"8000000000000000", kMax}, HexCase{"ffffffffffffffff", kMax},
                      HexCase{"10000000000000000", kMax}, HexCase{"+fffffffffffffffffffff", kMax},
                      HexCase{"-8000000000000001", kMin}, HexCase{"-ffffffffffffffffffff", kMin},
                      HexCase{std::string(1000, 'f'), kMax},
                      HexCase{"-" + std::string(1000, '9'), kMin}));

INSTANTIATE_TEST_SUITE_P(
    NotANumberGivesZero, ParseHexIDTest,
    ::testing::Values(HexCase{"", 0}, HexCase{"+", 0}, HexCase{"-", 0}, HexCase{"0x0781", 0},
                      HexCase{"0X10", 0}, HexCase{"g", 0}, HexCase{"12g", 0}, HexCase{"+-1", 0},
                      HexCase{"--1", 0}, HexCase{" 1", 0}, HexCase{"1 ", 0}, HexCase{"1_0", 0},
                      HexCase{"１", 0}, HexCase{"\xff", 0},
                      // not a number, even when its digits alone would overflow
                      HexCase{"ffffffffffffffffffffz", 0}, HexCase{std::string("1\0", 2), 0}));

}  // namespace
}  // namespace quellon::cmd

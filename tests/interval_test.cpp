/*
 * Checks parseInterval against tables of accepted and refused texts, then the seconds that
 * intervalSeconds yields once formatted with "%.0f". Accepted texts must come back with no error
 * and the exact signed nanosecond count. Refused ones must carry a description that matches byte
 * for byte. The last table runs each result through logging::formatMessage, so it also pins how
 * that formatter rounds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "interval.h"
#include "logging/format.h"

namespace {

// Nanoseconds per second; every expected span below is counted in nanoseconds.
constexpr int64_t kSecond = 1000000000;

struct Accepted {
  std::string text;
  int64_t nanoseconds;
};

TEST(Interval, AcceptsTheSyntax) {
  // Units may repeat and come in any order ("3m2h" is 180 + 7200 = 7380 s), a lone zero needs no
  // unit, and fractions below a nanosecond are cut toward zero, so "1.9ns" gives 1. The bounds are
  // exact: 2562047 h is 9223369200 s, and adding 2820 s and 16.854775807 s gives
  // 9223372036.854775807 s, the int64 maximum in nanoseconds.
  const Accepted cases[] = {
      {"90s", 90 * kSecond},
      {"+5m", 300 * kSecond},
      {"1h30m", 5400 * kSecond},
      {"1.5h", 5400 * kSecond},
      {"90m", 5400 * kSecond},
      {"1h1h", 7200 * kSecond},
      {"3m2h", 7380 * kSecond},
      {"300ms", 300000000},
      {".5s", kSecond / 2},
      {"5.s", 5 * kSecond},
      {"1.9ns", 1},
      {"0.5ns", 0},
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"-1m", -60 * kSecond},
      {"7us", 7000},
      {"7\u00b5s", 7000},
      {"7\u03bcs", 7000},
      {"1.000000000000000000001s", kSecond},  // fraction digits beyond 64 bits are ignored
      {"2562047h47m16.854775807s", std::numeric_limits<int64_t>::max()},
      {"-2562047h47m16.854775808s", std::numeric_limits<int64_t>::min()},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
  };
  for (const Accepted& c : cases) {
    IntervalResult r = parseInterval(c.text);
    EXPECT_FALSE(r.err) << c.text << ": " << r.err.description();
    EXPECT_EQ(r.nanoseconds, c.nanoseconds) << c.text;
  }
}

struct Refused {
  std::string text;
  std::string description;
};

TEST(Interval, RefusesWithTheExactDescription) {
  // An unknown unit runs from the end of the number to the next digit or dot, so "1h 30m" reports
  // "h ", while "1.5.5s" meets a dot where its unit should start and has none. Line feeds, NUL and
  // non-ASCII bytes are expected as \x escapes, quotes and backslashes behind a backslash, and
  // 0x7F as it stands. The three-term sum is 3 × 2^63, which wraps modulo 2^64 to 2^63, the one
  // magnitude a negative span may reach.
  const Refused cases[] = {
      {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      // Totals whose true sum passes 2^64 must not wrap into a small span.
      {"9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "9223372036854775808ns9223372036854775808ns")"},
      {"9223372036.854775808s9223372036.854775808s",
       R"(time: invalid duration "9223372036.854775808s9223372036.854775808s")"},
      {"-9223372036854775808ns9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "-9223372036854775808ns9223372036854775808ns9223372036854775808ns")"},
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"+-1s", R"(time: invalid duration "+-1s")"},
      {".s", R"(time: invalid duration ".s")"},
      {" 1m", R"(time: invalid duration " 1m")"},
      {"1m ", R"(time: unknown unit "m " in duration "1m ")"},
      {"1m\n", R"(time: unknown unit "m\x0a" in duration "1m\x0a")"},
      {"1h 30m", R"(time: unknown unit "h " in duration "1h 30m")"},
      {"1h-30m", R"(time: unknown unit "h-" in duration "1h-30m")"},
      {"5", R"(time: missing unit in duration "5")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"1.5.5s", R"(time: missing unit in duration "1.5.5s")"},
      {"1min", R"(time: unknown unit "min" in duration "1min")"},
      {"1M", R"(time: unknown unit "M" in duration "1M")"},
      {"5m\xc3\xa9", R"(time: unknown unit "m\xc3\xa9" in duration "5m\xc3\xa9")"},
      {"\"1m\"", R"(time: invalid duration "\"1m\"")"},
      {"1s\\", R"(time: unknown unit "s\\" in duration "1s\\")"},
      {std::string("1s\0", 3), R"(time: unknown unit "s\x00" in duration "1s\x00")"},
      {"1s\x7f", "time: unknown unit \"s\x7f\" in duration \"1s\x7f\""},
  };
  for (const Refused& c : cases) {
    IntervalResult r = parseInterval(c.text);
    // ASSERT ends the test at the first case that parses, so description() is only compared for
    // results that carry an error.
    ASSERT_TRUE(r.err) << c.text;
    EXPECT_EQ(r.err.description(), c.description);
  }
}

// %.0f rounds ties to even: 500 ms prints 0 s, 1500 and 2500 ms both print 2 s, and 3500 ms prints
// 4 s. Minus 400 ms rounds to a negative zero that keeps its sign, while "-0" parses to the
// integer 0, which has none. The int64 maximum rounds up to 9223372037.
TEST(Interval, AnnouncesWholeSecondsRoundedHalfToEven) {
  const std::pair<std::string, std::string> cases[] = {
      {"90s", "SCAN_INTERVAL: 90s"},
      {"+5m", "SCAN_INTERVAL: 300s"},
      {"300ms", "SCAN_INTERVAL: 0s"},
      {"500ms", "SCAN_INTERVAL: 0s"},
      {"1500ms", "SCAN_INTERVAL: 2s"},
      {"2500ms", "SCAN_INTERVAL: 2s"},
      {"3500ms", "SCAN_INTERVAL: 4s"},
      {"0", "SCAN_INTERVAL: 0s"},
      {"-0", "SCAN_INTERVAL: 0s"},
      {"-1m", "SCAN_INTERVAL: -60s"},
      {"-400ms", "SCAN_INTERVAL: -0s"},
      {"2562047h47m16.854775807s", "SCAN_INTERVAL: 9223372037s"},
      {"-2562047h47m16.854775808s", "SCAN_INTERVAL: -9223372037s"},
  };
  for (const auto& [text, line] : cases) {
    IntervalResult r = parseInterval(text);
    ASSERT_FALSE(r.err) << text;
    EXPECT_EQ(logging::formatMessage("SCAN_INTERVAL: %.0fs", {intervalSeconds(r.nanoseconds)}),
              line)
        << text;
  }
}

}  // namespace

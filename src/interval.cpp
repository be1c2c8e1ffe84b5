/*
 * Parses signed duration text into nanoseconds and quotes text for the error messages.
 * parseInterval takes an optional sign, then one or more number-and-unit pairs. Each pair is
 * converted in uint64_t and checked against 2^63 before it is added to the total. The sign is
 * applied last, so only a negative span may reach the int64_t minimum. Every error quotes the
 * whole input through quoteText.
 */
#include "interval.h"

#include <array>
#include <limits>

namespace {

// A positive span is capped at kLimit - 1 at the end; only a negative span may equal kLimit.
constexpr uint64_t kLimit = uint64_t{1} << 63;  // the magnitude of the smallest span

struct Unit {
  std::string_view name;
  uint64_t nanoseconds;
};

// Both spellings of micro are accepted, and unit names compare byte for byte, so "MS" or "sec" is
// unknown.
constexpr std::array<Unit, 8> kUnits{{
    {"ns", 1},
    {"us", 1000},
    {"\u00b5s", 1000},  // micro sign
    {"\u03bcs", 1000},  // Greek small letter mu
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60000000000},
    {"h", 3600000000000},
}};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

IntervalResult invalid(std::string_view text) {
  return {0, Failure::of("time: invalid duration " + quoteText(text))};
}

}  // namespace

std::string quoteText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    // Bytes 0x20 through 0x7F are copied, with '"' and '\' escaped; others become \xNN, for
    // example 0x0A becomes \x0a.
    if (b >= 0x20 && b <= 0x7F) {
      if (ch == '"' || ch == '\\') {
        out.push_back('\\');
      }
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  out.push_back('"');
  return out;
}

IntervalResult parseInterval(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", signed or not, needs no unit; "5" without a unit fails at the missing-unit check.
  if (s == "0") {
    return {};
  }
  if (s.empty()) {
    return invalid(text);
  }

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) {
      return invalid(text);
    }

    // Integer part.
    uint64_t whole = 0;
    size_t before = s.size();
    while (!s.empty() && isDigit(s[0])) {
      // Checked before the multiplication, so `whole * 10` cannot wrap.
      if (whole > kLimit / 10) {
        return invalid(text);
      }
      whole = whole * 10 + static_cast<uint64_t>(s[0] - '0');
      if (whole > kLimit) {
        return invalid(text);
      }
      s.remove_prefix(1);
    }
    bool sawDigits = s.size() != before;

    // Fraction: digits past what 64 bits can hold are read and ignored.
    uint64_t fraction = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      before = s.size();
      bool full = false;
      while (!s.empty() && isDigit(s[0])) {
        uint64_t digit = static_cast<uint64_t>(s[0] - '0');
        s.remove_prefix(1);
        if (full) {
          continue;
        }
        // Once another digit would pass the limit, the remaining fraction digits are skipped, and
        // `scale` counts only the digits kept.
        if (fraction > (kLimit - 1) / 10 || fraction * 10 + digit > kLimit) {
          full = true;
          continue;
        }
        fraction = fraction * 10 + digit;
        scale *= 10;
      }
      sawDigits = sawDigits || s.size() != before;
    }
    if (!sawDigits) {
      return invalid(text);
    }

    size_t unitLength = 0;
    // The unit is every byte up to the next digit or '.', so "1h30m" splits into "h" and then
    // "30m".
    while (unitLength < s.size() && s[unitLength] != '.' && !isDigit(s[unitLength])) {
      ++unitLength;
    }
    if (unitLength == 0) {
      return {0, Failure::of("time: missing unit in duration " + quoteText(text))};
    }
    std::string_view unitName = s.substr(0, unitLength);
    s.remove_prefix(unitLength);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unitName) {
        unit = &u;
      }
    }
    if (unit == nullptr) {
      return {0, Failure::of("time: unknown unit " + quoteText(unitName) + " in duration " +
                             quoteText(text))};
    }

    if (whole > kLimit / unit->nanoseconds) {
      return invalid(text);
    }
    uint64_t pair = whole * unit->nanoseconds;
    if (fraction > 0) {
      // Worked example: for "1.5h", whole 1 and fraction 5 with scale 10 give 3600e9 + 5 × 360e9 =
      // 5400e9 ns. The fractional part is truncated toward zero.
      pair += static_cast<uint64_t>(static_cast<double>(fraction) *
                                    (static_cast<double>(unit->nanoseconds) / scale));
      if (pair > kLimit) {
        return invalid(text);
      }
    }
    // Checked before the addition: a total past 2^64 would wrap and look small.
    if (pair > kLimit - total) {
      return invalid(text);
    }
    total += pair;
  }

  if (negative) {
    // -2^63 has no positive int64_t counterpart, so it is returned directly instead of by
    // negation.
    if (total == kLimit) {
      return {std::numeric_limits<int64_t>::min(), {}};
    }
    return {-static_cast<int64_t>(total), {}};
  }
  if (total > kLimit - 1) {
    return invalid(text);
  }
  return {static_cast<int64_t>(total), {}};
}

double intervalSeconds(int64_t nanoseconds) {
  // Splitting first keeps large counts exact in the whole part. Division truncates toward zero, so
  // -1500000000 gives -1 and -500000000, which is -1.5.
  int64_t whole = nanoseconds / 1000000000;
  int64_t rest = nanoseconds % 1000000000;
  return static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
}

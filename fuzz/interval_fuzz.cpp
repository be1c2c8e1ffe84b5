// Properties of the interval syntax: a refused text gets exactly one of the three failure
// forms, quoting the whole text (and, for an unknown unit, a unit taken from the text) by the
// quoting rule; an accepted text gives a span that its canonical form gives again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "interval.h"
#include "quoting.h"

namespace {

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

std::string canonical(int64_t ns) {
  uint64_t magnitude = ns < 0 ? uint64_t{0} - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  return (ns < 0 ? "-" : "") + std::to_string(magnitude) + "ns";
}

__int128 magnitudeOf(int64_t ns) {
  return ns < 0 ? -static_cast<__int128>(ns) : static_cast<__int128>(ns);
}

// The sum of the pairs of an accepted text, each pair parsed on its own, in arithmetic wide
// enough that no sum of 64-bit pairs can wrap. A text whose pairs sum past 2^63 must have been
// refused, so for an accepted one this is the span's magnitude.
__int128 trueSum(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    text.remove_prefix(1);
  }
  if (text == "0") {
    return 0;
  }
  const auto isNumeric = [](char c) { return c == '.' || (c >= '0' && c <= '9'); };
  __int128 sum = 0;
  while (!text.empty()) {
    size_t unit = 0;
    while (unit < text.size() && isNumeric(text[unit])) {
      ++unit;
    }
    size_t end = unit;
    while (end < text.size() && !isNumeric(text[end])) {
      ++end;
    }
    // With a minus sign, so that a pair of exactly 2^63 reads too.
    IntervalResult pair = parseInterval("-" + std::string(text.substr(0, end)));
    check(!pair.err);
    sum += magnitudeOf(pair.nanoseconds);
    text.remove_prefix(end);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  IntervalResult r = parseInterval(text);
  if (!r.err) {
    IntervalResult again = parseInterval(canonical(r.nanoseconds));
    check(!again.err && again.nanoseconds == r.nanoseconds);
    check(magnitudeOf(r.nanoseconds) == trueSum(text));
    return 0;
  }

  const std::string& d = r.err.description();
  std::optional<std::string> whole;
  int forms = 0;
  for (std::string_view head : {"time: invalid duration ", "time: missing unit in duration "}) {
    if (d.starts_with(head)) {
      ++forms;
      whole = unquote(std::string_view(d).substr(head.size()));
    }
  }
  const std::string_view unknown = "time: unknown unit ";
  if (d.starts_with(unknown)) {
    ++forms;
    // The quoted unit, " in duration ", the quoted whole text. The words may stand inside the
    // quoted texts too, so take the split at which both sides read back.
    const std::string_view middle = " in duration ";
    for (size_t at = d.find(middle); at != std::string::npos; at = d.find(middle, at + 1)) {
      std::optional<std::string> unit =
          unquote(std::string_view(d).substr(unknown.size(), at - unknown.size()));
      std::optional<std::string> rest = unquote(std::string_view(d).substr(at + middle.size()));
      if (unit && rest && *rest == text) {
        check(!unit->empty() && text.find(*unit) != std::string_view::npos);
        check(unit->find_first_of("0123456789.") == std::string::npos);
        whole = rest;
      }
    }
  }
  check(forms == 1);
  check(whole.has_value() && *whole == text);
  return 0;
}

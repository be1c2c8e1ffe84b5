#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "failure.h"

// A span of time as a signed count of nanoseconds.
struct IntervalResult {
  int64_t nanoseconds = 0;
  Failure err;
};

// Parses a span such as "90s", "1h30m", "1.5h", "-300ms" or "0". The text is taken exactly as
// given: blanks around it are refused, like any other character outside the syntax.
IntervalResult parseInterval(std::string_view text);

// The span in seconds as a double: whole seconds plus the remaining nanoseconds.
double intervalSeconds(int64_t nanoseconds);

// The text in double quotes, bytes outside printable ASCII as \xNN, '"' and '\' escaped.
std::string quoteText(std::string_view text);

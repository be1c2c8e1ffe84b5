#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "failure.h"

namespace logging {

// One operand of a log line: a text (a failure counts as its description) or a number.
struct Arg {
  Arg(std::string_view t) : text(t) {}
  Arg(const std::string& t) : text(t) {}
  Arg(const char* t) : text(t) {}
  Arg(const Failure& f) : text(f.description()) {}
  Arg(double n) : isNumber(true), number(n) {}

  std::string_view text;
  bool isNumber = false;
  double number = 0;
};

// Fills `format` with `args`: "%v" and "%s" print an operand in its plain form (text unchanged,
// never read as a format), "%.0f" a number rounded half to even, "%%" a percent sign. Anything
// else is copied as it stands.
std::string formatMessage(std::string_view format, std::initializer_list<Arg> args);

// The operands in their plain form, one space between each two, ended by a line feed.
std::string joinOperands(std::initializer_list<Arg> args);

}  // namespace logging

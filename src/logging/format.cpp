#include "logging/format.h"

#include <cstdio>

namespace logging {

namespace {

void appendPlain(std::string& out, const Arg& arg) {
  if (!arg.isNumber) {
    out += arg.text;
    return;
  }
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%g", arg.number);
  out.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

void appendRounded(std::string& out, const Arg& arg) {
  if (!arg.isNumber) {
    out += arg.text;
    return;
  }
  // The C library rounds the exact binary value, an exact half to even, and keeps the minus
  // sign of a negative number that rounds to zero.
  char buffer[512];
  int n = std::snprintf(buffer, sizeof buffer, "%.0f", arg.number);
  out.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

std::string formatMessage(std::string_view format, std::initializer_list<Arg> args) {
  std::string out;
  out.reserve(format.size() + 64);
  const Arg* next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out.push_back(format[i]);
      continue;
    }
    std::string_view rest = format.substr(i + 1);
    if (rest[0] == '%') {
      out.push_back('%');
      i += 1;
    } else if ((rest[0] == 'v' || rest[0] == 's') && next != args.end()) {
      appendPlain(out, *next++);
      i += 1;
    } else if (rest.starts_with(".0f") && next != args.end()) {
      appendRounded(out, *next++);
      i += 3;
    } else {
      out.push_back('%');
    }
  }
  return out;
}

std::string joinOperands(std::initializer_list<Arg> args) {
  std::string out;
  for (const Arg& arg : args) {
    if (&arg != args.begin()) {
      out.push_back(' ');
    }
    appendPlain(out, arg);
  }
  out.push_back('\n');
  return out;
}

}  // namespace logging

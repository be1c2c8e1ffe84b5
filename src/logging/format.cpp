#include "logging/format.h"

#include <cstdio>

namespace logging {

void Pieces::copy(std::string_view text) {
  if (text.empty()) {
    return;
  }
  // Runs of the format's own text join into one piece.
  if (pieces_.empty() || !pieces_.back().owned) {
    pieces_.push_back({true, owned_.size(), 0, {}});
  }
  pieces_.back().length += text.size();
  owned_ += text;
}

void Pieces::refer(std::string_view text) {
  if (!text.empty()) {
    pieces_.push_back({false, 0, 0, text});
  }
}

std::vector<std::string_view> Pieces::views() const {
  std::vector<std::string_view> out;
  out.reserve(pieces_.size());
  for (const Piece& p : pieces_) {
    out.push_back(p.owned ? std::string_view(owned_).substr(p.offset, p.length) : p.text);
  }
  return out;
}

std::string Pieces::joined() const {
  std::string out;
  for (std::string_view v : views()) {
    out += v;
  }
  return out;
}

namespace {

void addPlain(Pieces& out, const Arg& arg) {
  if (!arg.isNumber) {
    out.refer(arg.text);
    return;
  }
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%g", arg.number);
  out.copy(std::string_view(buffer, n > 0 ? static_cast<size_t>(n) : 0));
}

void addRounded(Pieces& out, const Arg& arg) {
  if (!arg.isNumber) {
    out.refer(arg.text);
    return;
  }
  // The C library rounds the exact binary value, an exact half to even, and keeps the minus
  // sign of a negative number that rounds to zero.
  char buffer[512];
  int n = std::snprintf(buffer, sizeof buffer, "%.0f", arg.number);
  out.copy(std::string_view(buffer, n > 0 ? static_cast<size_t>(n) : 0));
}

}  // namespace

Pieces formatPieces(std::string_view format, std::initializer_list<Arg> args) {
  Pieces out;
  const Arg* next = args.begin();
  size_t literal = 0;  // start of the format text not yet added
  auto flush = [&](size_t end) { out.copy(format.substr(literal, end - literal)); };
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      continue;
    }
    std::string_view rest = format.substr(i + 1);
    if (rest[0] == '%') {
      flush(i + 1);  // one percent sign
      literal = i + 2;
      i += 1;
    } else if ((rest[0] == 'v' || rest[0] == 's') && next != args.end()) {
      flush(i);
      addPlain(out, *next++);
      literal = i + 2;
      i += 1;
    } else if (rest.starts_with(".0f") && next != args.end()) {
      flush(i);
      addRounded(out, *next++);
      literal = i + 4;
      i += 3;
    }
  }
  flush(format.size());
  return out;
}

Pieces joinPieces(std::initializer_list<Arg> args) {
  Pieces out;
  for (const Arg& arg : args) {
    if (&arg != args.begin()) {
      out.copy(" ");
    }
    addPlain(out, arg);
  }
  out.copy("\n");
  return out;
}

}  // namespace logging

#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "failure.h"

namespace logging {

// One operand of a log line: a text (a failure counts as its description) or a number. A text
// is referred to, not copied: it must outlive the print.
struct Arg {
  Arg(std::string_view t) : text(t) {}
  Arg(const std::string& t) : text(t) {}
  Arg(const char* t) : text(t) {}
  Arg(const Bytes& b) : text(b.view()) {}
  Arg(const Failure& f) : text(f.description()) {}
  Arg(double n) : isNumber(true), number(n) {}

  std::string_view text;
  bool isNumber = false;
  double number = 0;
};

// A message as a row of pieces: the format's own text and the numbers are kept here, the
// operands' texts are referred to where they lie, so that a message carrying Git's output
// costs no copy of it.
class Pieces {
 public:
  void copy(std::string_view text);   // kept here
  void refer(std::string_view text);  // referred to; must outlive the pieces
  // The pieces in order, valid while this object lives and is not changed.
  std::vector<std::string_view> views() const;
  std::string joined() const;

 private:
  // Text kept here is found by its place in owned_, which may move as it grows.
  struct Piece {
    bool owned;
    size_t offset, length;  // in owned_, when owned
    std::string_view text;  // otherwise
  };
  std::string owned_;
  std::vector<Piece> pieces_;
};

// Fills `format` with `args`: "%v" and "%s" print an operand in its plain form (text unchanged,
// never read as a format), "%.0f" a number rounded half to even, "%%" a percent sign. Anything
// else is copied as it stands.
Pieces formatPieces(std::string_view format, std::initializer_list<Arg> args);
inline std::string formatMessage(std::string_view format, std::initializer_list<Arg> args) {
  return formatPieces(format, args).joined();
}

// The operands in their plain form, one space between each two, ended by a line feed.
Pieces joinPieces(std::initializer_list<Arg> args);

}  // namespace logging

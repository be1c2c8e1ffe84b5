#pragma once

#include <optional>
#include <string>
#include <string_view>

// Reads a text written by the quoting rule back: '"', then printable ASCII with '"' and '\'
// escaped by a backslash, every other byte as \xNN in lower-case hex, then '"'. Anything else
// (an unescaped control byte, upper-case hex, a stray backslash) is not the rule's output.
inline std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') {
    return std::nullopt;
  }
  q = q.substr(1, q.size() - 2);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    auto b = static_cast<unsigned char>(q[i]);
    if (b == '"' || b < 0x20 || b > 0x7F) {
      return std::nullopt;
    }
    if (b != '\\') {
      out.push_back(q[i]);
      continue;
    }
    if (i + 1 < q.size() && (q[i + 1] == '"' || q[i + 1] == '\\')) {
      out.push_back(q[++i]);
      continue;
    }
    if (i + 3 < q.size() && q[i + 1] == 'x' && hex(q[i + 2]) >= 0 && hex(q[i + 3]) >= 0) {
      int value = hex(q[i + 2]) * 16 + hex(q[i + 3]);
      if (value >= 0x20 && value <= 0x7F) {
        return std::nullopt;  // printable bytes are never escaped this way
      }
      out.push_back(static_cast<char>(value));
      i += 3;
      continue;
    }
    return std::nullopt;
  }
  return out;
}

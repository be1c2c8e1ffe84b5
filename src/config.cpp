/*
 * Provides environment lookups with a fallback, and turns a configured repository root into a
 * canonical path. normaliseRoot trims the text first, then swaps separators, then cleans it. The
 * trimming decodes one UTF-8 sequence at each edge and drops it only when it is a white space code
 * point. Any byte run that does not decode exactly yields kInvalid, which is never white space, so
 * malformed bytes stop the trim and are kept as they are.
 */
#include "config.h"

#include <algorithm>

#include "path.h"
#include "platform/platform.h"

std::string getEnv(const char* key, std::string_view def) {
  // A variable that is set but empty still wins over `def`, because only absence falls back.
  if (auto value = platform::lookupEnv(key)) {
    return *value;
  }
  return std::string(def);
}

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// The switch cases together with the 0x2000–0x200A range form the Unicode White_Space set.
// kInvalid matches none of them.
bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the one UTF-8 character that fills `s` exactly; kInvalid when `s` is not one.
char32_t decodeExact(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) {
    return kInvalid;
  }
  size_t len;
  char32_t c;
  char32_t min;
  // Worked example: "\xC2\xA0" gives len 2 and c 0x02, then (0x02 << 6) | 0x20 = 0xA0. The
  // overlong "\xC0\x80" decodes to 0, which is below min 0x80, so it is rejected.
  if (b(0) < 0x80) {
    len = 1, c = b(0), min = 0;
  } else if ((b(0) & 0xE0) == 0xC0) {
    len = 2, c = b(0) & 0x1F, min = 0x80;
  } else if ((b(0) & 0xF0) == 0xE0) {
    len = 3, c = b(0) & 0x0F, min = 0x800;
  } else if ((b(0) & 0xF8) == 0xF0) {
    len = 4, c = b(0) & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  if (s.size() != len) {
    return kInvalid;
  }
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) {
      return kInvalid;
    }
    c = (c << 6) | (b(i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return kInvalid;
  }
  return c;
}

// Continuation bytes and invalid lead bytes count as 1, so a stray byte is tested alone, fails to
// decode, and ends the leading trim.
size_t leadingSequenceLength(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if ((lead & 0xE0) == 0xC0)
    return 2;
  if ((lead & 0xF0) == 0xE0)
    return 3;
  if ((lead & 0xF8) == 0xF0)
    return 4;
  return 1;
}

std::string_view trimWhiteSpace(std::string_view s) {
  while (!s.empty()) {
    // The min with the size keeps a sequence cut short at the end inside the view. decodeExact
    // then rejects it on length.
    size_t len = std::min(leadingSequenceLength(static_cast<unsigned char>(s[0])), s.size());
    if (!isWhiteSpace(decodeExact(s.substr(0, len)))) {
      break;
    }
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // The last character starts at most three continuation bytes before the end.
    size_t start = s.size() - 1;
    // Worked example: "a\xE3\x80\x80" steps back from index 3 to index 1, decodes U+3000 and
    // removes 3 bytes. The limit of 4 keeps the walk from running past one sequence.
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    if (!isWhiteSpace(decodeExact(s.substr(start)))) {
      break;
    }
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace

std::string normaliseRoot(std::string_view text) {
  std::string root(trimWhiteSpace(text));
  std::replace(root.begin(), root.end(), '\\', '/');
  return cleanPath(root);
}

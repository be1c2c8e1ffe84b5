// Properties of the root normalisation and the lock path built under it.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config.h"
#include "path.h"
#include "platform/platform.h"

namespace {

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// A clean path: never empty, no "//", no trailing "/" but for the root, no "." element but the
// lone ".", and no ".." after an element that it could have removed.
void checkClean(const std::string& p) {
  check(!p.empty());
  check(p.find("//") == std::string::npos);
  check(p == "/" || p.back() != '/');
  bool sawName = false;
  size_t start = p.front() == '/' ? 1 : 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) {
      end = p.size();
    }
    std::string_view element = std::string_view(p).substr(start, end - start);
    check(element != "." || p == ".");
    if (element == "..") {
      check(!sawName && p.front() != '/');
    } else if (!element.empty()) {
      sawName = true;
    }
    start = end + 1;
  }
  check(cleanPath(p) == p);
}

bool isBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string root = normaliseRoot(text);
  checkClean(root);
  check(root.find('\\') == std::string::npos);
  // Normalising again changes nothing, unless cleaning bared white space at an end (such as
  // "./ x", which becomes " x"): that is trimmed only by a second pass.
  if (!isBlank(root.front()) && !isBlank(root.back()) &&
      static_cast<unsigned char>(root.front()) < 0x80 &&
      static_cast<unsigned char>(root.back()) < 0x80) {
    check(normaliseRoot(root) == root);
  }

  std::string lock = platform::joinPath(root, ".git/index.lock");
  checkClean(lock);
  check(lock == ".git/index.lock" || lock.ends_with("/.git/index.lock"));
  return 0;
}

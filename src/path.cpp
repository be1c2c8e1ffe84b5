#include "path.h"

std::string cleanPath(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) {
    out.push_back('/');
  }
  // Length of the part of `out` that ".." may never remove: the root slash, or the leading
  // ".." elements of a relative path.
  size_t floor = out.size();

  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    std::string_view element = path.substr(i, end - i);
    i = end;

    if (element == ".") {
      continue;
    }
    if (element == "..") {
      if (out.size() > floor) {
        // Drop the last element together with the separator before it.
        size_t cut = out.size();
        while (cut > floor && out[cut - 1] != '/') {
          --cut;
        }
        if (cut > floor) {
          --cut;  // the separator
        }
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) {
          out.push_back('/');
        }
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    if (!out.empty() && out.back() != '/') {
      out.push_back('/');
    }
    out.append(element);
  }
  return out.empty() ? "." : out;
}

#pragma once

#include <string>
#include <string_view>

// Lexical clean of a slash-separated path: runs of slashes become one, "." elements go, ".."
// removes the element before it (or stays at the front of a relative path), no trailing slash
// but for "/" itself, and an empty result is ".". Nothing on disk is consulted.
std::string cleanPath(std::string_view path);

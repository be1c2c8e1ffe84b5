#pragma once

#include <string>
#include <string_view>

// The value of the environment variable `key` when it is present, even when it is empty;
// otherwise `def`.
std::string getEnv(const char* key, std::string_view def);

// The repository root as the service uses it: trimmed of Unicode white space at both ends,
// backslashes turned into slashes, and cleaned lexically. Bytes that are not UTF-8 pass through.
std::string normaliseRoot(std::string_view text);

#include "sync/git_environment.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameName(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (ignoreCase ? upper(a[i]) != upper(b[i]) : a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

// The name of an entry NAME=value. On Windows hidden entries begin with '=' ("=C:=C:\work"),
// so the separator is looked for after the first character.
std::string_view nameOf(std::string_view entry) {
  return entry.substr(0, entry.find('=', 1));
}

// GIT_CONFIG_COUNT as Git reads it (strtoul, then nothing may follow): empty counts as 0;
// leading white space and a '+' are taken. nullopt for what Git refuses, and for a count so
// large that `room` more would not fit after it in Git's int.
std::optional<int64_t> parseCount(std::string_view text, int64_t room) {
  if (text.empty()) {
    return 0;
  }
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
    ++i;
  }
  if (i < text.size() && text[i] == '+') {
    ++i;
  }
  if (i == text.size()) {
    return std::nullopt;
  }
  int64_t count = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    count = count * 10 + (text[i] - '0');
    if (count > INT_MAX - room) {
      return std::nullopt;
    }
  }
  return count;
}

}  // namespace

std::vector<std::string> gitEnvironment(
    const std::vector<std::string>& own, bool ignoreCase,
    const std::vector<std::pair<std::string, std::string>>& extra) {
  static constexpr std::string_view kOwnChannel[] = {"NOTIFY_SOCKET", "WATCHDOG_USEC",
                                                     "WATCHDOG_PID"};
  constexpr std::string_view kCount = "GIT_CONFIG_COUNT";
  std::vector<std::string> env;
  env.reserve(own.size() + 5);
  // Of several GIT_CONFIG_COUNT entries (which only a careless parent leaves) the last counts.
  std::optional<std::string_view> count;
  for (const std::string& entry : own) {
    const std::string_view name = nameOf(entry);
    bool dropped = false;
    for (std::string_view ownName : kOwnChannel) {
      dropped = dropped || sameName(name, ownName, ignoreCase);
    }
    if (sameName(name, kCount, ignoreCase)) {
      count = std::string_view(entry).substr(name.size() + 1);
      dropped = true;  // given again below, or put back as it was
    }
    if (!dropped) {
      env.push_back(entry);
    }
  }

  std::vector<std::pair<std::string_view, std::string_view>> added;
  for (const auto& [key, value] : kGitConfig) {
    added.emplace_back(key, value);
  }
  for (const auto& [key, value] : extra) {
    added.emplace_back(key, value);
  }
  const std::optional<int64_t> given =
      count ? parseCount(*count, static_cast<int64_t>(added.size())) : 0;
  if (!given) {
    env.push_back(std::string(kCount) + "=" + std::string(*count));
    return env;
  }
  // Entries past the count are not Git's to read; ours take their places.
  int64_t index = *given;
  for (const auto& [key, value] : added) {
    const std::string n = std::to_string(index++);
    for (const std::string prefix : {"GIT_CONFIG_KEY_", "GIT_CONFIG_VALUE_"}) {
      std::erase_if(env, [&](const std::string& entry) {
        return sameName(nameOf(entry), prefix + n, ignoreCase);
      });
    }
    env.push_back("GIT_CONFIG_KEY_" + n + "=" + std::string(key));
    env.push_back("GIT_CONFIG_VALUE_" + n + "=" + std::string(value));
  }
  env.push_back(std::string(kCount) + "=" + std::to_string(index));
  return env;
}

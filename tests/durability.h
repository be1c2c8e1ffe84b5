#pragma once

// The Git settings that make a commit survive a power cut, which the service gives every Git
// command it runs: the objects, the references and the index flushed with fsync, through Git's
// environment entries (GIT_CONFIG_COUNT, GIT_CONFIG_KEY_n, GIT_CONFIG_VALUE_n) after those
// already there. The crash test checks that the service's Git has them, and the cost benchmark
// gives them to the plain commands it compares with.

#include <string>
#include <utility>
#include <vector>

namespace durability {

inline const std::vector<std::pair<std::string, std::string>> kSettings{
    {"core.fsync", "committed,index"},
    {"core.fsyncMethod", "fsync"},
};

// GIT_CONFIG_COUNT, GIT_CONFIG_KEY_n and GIT_CONFIG_VALUE_n entries ("NAME=value") that give
// Git kSettings, numbered from `first` on (after `first` entries already in the environment).
inline std::vector<std::string> environmentEntries(size_t first = 0) {
  std::vector<std::string> env;
  for (size_t i = 0; i < kSettings.size(); ++i) {
    env.push_back("GIT_CONFIG_KEY_" + std::to_string(first + i) + "=" + kSettings[i].first);
    env.push_back("GIT_CONFIG_VALUE_" + std::to_string(first + i) + "=" + kSettings[i].second);
  }
  env.push_back("GIT_CONFIG_COUNT=" + std::to_string(first + kSettings.size()));
  return env;
}

// The body (after "#!/bin/sh") of a `git` for the front of PATH that drops the entries for
// core.fsync and core.fsyncMethod from Git's environment, whoever gave them, renumbers the
// others, and runs `realGit`: Git then flushes what it flushes by default (Git 2.39: packs,
// never a loose object, a reference or the index).
inline std::string defaultFsyncGit(const std::string& realGit) {
  return R"(n=${GIT_CONFIG_COUNT:-0}
i=0
j=0
while [ "$i" -lt "$n" ]; do
  eval "k=\${GIT_CONFIG_KEY_$i-} v=\${GIT_CONFIG_VALUE_$i-}"
  unset "GIT_CONFIG_KEY_$i" "GIT_CONFIG_VALUE_$i"
  case $(printf '%s' "$k" | tr 'A-Z' 'a-z') in
    core.fsync|core.fsyncmethod) ;;
    *) export "GIT_CONFIG_KEY_$j=$k" "GIT_CONFIG_VALUE_$j=$v"; j=$((j + 1)) ;;
  esac
  i=$((i + 1))
done
if [ "$j" -gt 0 ]; then export GIT_CONFIG_COUNT=$j; else unset GIT_CONFIG_COUNT; fi
exec )" + realGit +
         " \"$@\"\n";
}

}  // namespace durability

#pragma once

// Windows helpers behind the platform file, exposed for its tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The child's environment from the service's own entries (NAME=value): of names that occur
// more than once, compared without regard to case, only the last occurrence stays; and when
// no SYSTEMROOT is among them, "SYSTEMROOT=" and `systemRoot` is appended.
std::vector<std::wstring> adjustEnvironment(const std::vector<std::wstring>& entries,
                                            const std::wstring& systemRoot);

// The argument vector as one command line, quoted so that the usual C runtime parsing gives the
// same vector back.
std::wstring commandLine(const std::vector<std::string>& argv);

// How the program that the search found is started: the application name and the command line
// given to CreateProcess.
struct Launch {
  std::wstring application;
  std::wstring commandLine;
};
// A program is started by its path with `argv` as its command line. A batch file (.bat, .cmd)
// is run by cmd.exe from `systemDirectory`, with AutoRun off (/d) and the batch file named by
// the full path the search found, in quotes, so that cmd looks nothing up again (it would look
// in the working directory, the repository, first); the arguments follow as they are.
Launch launchFor(const std::string& program, const std::vector<std::string>& argv,
                 const std::wstring& systemDirectory);

// How long before `nowTicks` the time `thenTicks` lies, both counted in FILETIME's 100 ns ticks,
// in nanoseconds: negative when it lies after. A span too long to count in nanoseconds in 64
// bits (about 292 years either way) saturates at INT64_MAX or INT64_MIN.
int64_t ageInNanoseconds(uint64_t nowTicks, uint64_t thenTicks);

}  // namespace platform::windows

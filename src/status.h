#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "sync/cycle.h"

// The one-line status that the service manager shows after a cycle ended at `at`, with
// `failedInRow` cycles failed in a row up to and including this one: "Committed at 11:13:02",
// "Nothing to commit at 11:13:02" or "Failed at 11:13:02 (3 in a row): <first line>"; always valid
// UTF-8.
std::string statusText(const CycleOutcome& outcome, const platform::LocalTime& at,
                       int64_t failedInRow);

// "Running git commit since 10:02:03": the status while the command `command` that began at
// `since` runs, so that a command that never ends shows.
std::string runningText(std::string_view command, const platform::LocalTime& since);

// `text` with every byte that does not belong to a well-formed UTF-8 character, and every NUL,
// replaced by U+FFFD: the service manager ignores a status that is not valid UTF-8, and a NUL
// would end it.
std::string validUtf8(std::string_view text);

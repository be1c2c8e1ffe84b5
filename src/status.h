#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "sync/cycle.h"

// The one-line status that the service manager shows after a cycle ended at `at`, with
// `failedInRow` cycles failed in a row up to and including this one: "Committed at 11:13:02",
// "Nothing to commit at 11:13:02" or "Failed at 11:13:02 (3 in a row): <first line>".
std::string statusText(const CycleOutcome& outcome, const platform::LocalTime& at,
                       int64_t failedInRow);

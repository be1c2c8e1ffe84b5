// The status line that a service manager shows after each cycle.

#include <gtest/gtest.h>

#include <string>

#include "status.h"

namespace {

TEST(StatusText, SaysWhatTheCycleDidAndWhen) {
  const platform::LocalTime at{2026, 12, 15, 9, 5, 3, 42, 3600};
  const std::string longLine = "fatal: " + std::string(200, 'x');
  // ASCII, then two-byte characters: with 151 ASCII bytes the cut at 160 falls inside one.
  auto wide = [](size_t ascii) {
    std::string text(ascii, 'a');
    for (int i = 0; i < 10; ++i) {
      text += "\xc3\xbc";
    }
    return text;
  };
  struct Case {
    CycleOutcome outcome;
    int64_t failedInRow;
    std::string expected;
  };
  const Case cases[] = {
      {{CycleOutcome::kCommitted, ""}, 0, "Committed at 09:05:03"},
      {{CycleOutcome::kNothingToCommit, ""}, 0, "Nothing to commit at 09:05:03"},
      {{CycleOutcome::kFailed, "Error executing doStatus code exit status 128 with out: fatal: x"},
       3,
       "Failed at 09:05:03 (3 in a row): Error executing doStatus code exit status 128 with out: "
       "fatal: x"},
      // Long texts are cut for a glance, never inside a character.
      {{CycleOutcome::kFailed, longLine},
       1,
       "Failed at 09:05:03 (1 in a row): " + longLine.substr(0, 160) + "..."},
      {{CycleOutcome::kFailed, wide(151)},
       2,
       "Failed at 09:05:03 (2 in a row): " + wide(151).substr(0, 159) + "..."},
      {{CycleOutcome::kFailed, wide(152)},
       2,
       "Failed at 09:05:03 (2 in a row): " + wide(152).substr(0, 160) + "..."},
      {{CycleOutcome::kFailed, wide(140)}, 2, "Failed at 09:05:03 (2 in a row): " + wide(140)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusText(c.outcome, at, c.failedInRow), c.expected);
  }
}

}  // namespace

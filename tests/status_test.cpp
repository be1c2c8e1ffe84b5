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
      // Output that is not UTF-8 (a file name in another encoding) still gives a status line.
      {{CycleOutcome::kFailed, "out: error: open(\"bad\377.txt\")"},
       1,
       "Failed at 09:05:03 (1 in a row): out: error: open(\"bad\xEF\xBF\xBD.txt\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusText(c.outcome, at, c.failedInRow), c.expected);
  }
}

TEST(StatusText, NamesTheCommandThatRunsAndSinceWhen) {
  EXPECT_EQ(runningText("git commit", {2026, 12, 15, 10, 2, 3, 999999999, 0}),
            "Running git commit since 10:02:03");
}

TEST(ValidUtf8, ReplacesEveryByteOutsideAWellFormedCharacter) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"bad\377.txt", "bad" + r + ".txt"},
      {"\x80\xBF", r + r},                                 // lone continuation bytes
      {"\xC3", r},                                         // cut short at the end
      {"\xE2\x82x", r + r + "x"},                          // cut short before another character
      {"\xC0\xAF \xE0\x80\xAF", r + r + " " + r + r + r},  // overlong forms
      {"\xED\xA0\x80", r + r + r},                         // a surrogate
      {"\xF4\x90\x80\x80 \xF5", r + r + r + r + " " + r},  // past U+10FFFF
      {std::string("a\0b", 3), "a" + r + "b"},             // NUL would end the message
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
  }
}

}  // namespace

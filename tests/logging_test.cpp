/*
 * Exercises the logging layer against an in-memory writer. Channel lays out a prefix, a date and
 * time header from an injected clock, and the formatted message, and hands each finished line to
 * its writer in a single call. FanOut passes one block to several writers, and PriorityWriter puts
 * a mark in front of a block for one of them. formatMessage's substitution rules and
 * formatRfc3339's offsets are checked on their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/channel.h"
#include "logging/format.h"
#include "logging/writers.h"
#include "timestamp.h"

namespace {

using logging::Channel;
using logging::FanOut;
using logging::Writer;
using logging::WriteResult;

// 2025-03-07 09:05:03.0421179 local time.
platform::LocalTime fixedClock() {
  // Fields run year, month, day, hour, minute, second, nanoseconds, then the offset from UTC in
  // seconds, as the Timestamp cases below confirm.
  return {2025, 3, 7, 9, 5, 3, 42117900, 3600};
}

// Records every block; can refuse it or take only part of it.
class FakeWriter : public Writer {
 public:
  // kTakeAll keeps the whole block, and kFail keeps nothing and reports a failure. kTakeHalf keeps
  // the first size/2 bytes and reports success, so the caller must spot the short write itself.
  enum Mode { kTakeAll, kFail, kTakeHalf };
  explicit FakeWriter(Mode mode = kTakeAll) : mode_(mode) {}
  // Joins the pieces first, so text and calls describe whole blocks; calls counts every attempt,
  // failed ones included.
  WriteResult writePieces(logging::Block pieces) override {
    std::string block;
    for (std::string_view piece : pieces) {
      block += piece;
    }
    ++calls;
    if (mode_ == kFail) {
      return {0, Failure::of("write fake: no space left on device")};
    }
    size_t n = mode_ == kTakeHalf ? block.size() / 2 : block.size();
    text.append(block.substr(0, n));
    return {n, {}};
  }
  std::string text;
  int calls = 0;

 private:
  Mode mode_;
};

// Nineteen raw bytes: 8 for the opening escape sequence, 6 for "ERROR:", 4 for the closing
// sequence and 1 for the space.
const std::string kErrorPrefix = "\x1b[0;101mERROR:\x1b[0m ";

TEST(Channel, LaysOutBothHeaders) {
  FakeWriter out;
  Channel standard(&out, "", logging::kDate | logging::kTime, fixedClock);
  standard.printf("Changes detected");
  // setFlags replaces the flags rather than adding to them, so the date disappears, and
  // kMicroseconds alone still yields the time with six fraction digits.
  standard.setFlags(logging::kMicroseconds);
  standard.printf("Changes detected");
  EXPECT_EQ(out.text,
            "2025/03/07 09:05:03 Changes detected\n"
            "09:05:03.042117 Changes detected\n");
}

TEST(Channel, ErrorPrefixIsNineteenRawBytes) {
  ASSERT_EQ(kErrorPrefix.size(), 19u);
  EXPECT_EQ(logging::formatMessage("%sERROR:%s ", {"\x1b[0;101m", "\x1b[0m"}), kErrorPrefix);
  FakeWriter out;
  Channel error(&out, kErrorPrefix, logging::kDate | logging::kTime, fixedClock);
  // A Failure operand prints its description through %v, and the empty string leaves nothing after
  // "out: " before the added line feed.
  error.printf("Error executing doAddAll with code %v and out: %v",
               {Failure::of("exit status 1"), ""});
  EXPECT_EQ(out.text, kErrorPrefix +
                          "2025/03/07 09:05:03 Error executing doAddAll with code exit status 1 "
                          "and out: \n");
}

TEST(Channel, AddsALineFeedOnlyWhenTheMessageLacksOne) {
  struct Case {
    std::string message, line;
  };
  // A message already ending in a line feed gets none added, so "\n" alone yields the header and
  // one line feed. An empty message still gets the header's trailing space, and interior line
  // feeds pass untouched.
  const Case cases[] = {
      {"", "09:05:03.042117 \n"},
      {"done\n", "09:05:03.042117 done\n"},
      {"[main 1a2b3c] Update\n 1 file changed\n",
       "09:05:03.042117 [main 1a2b3c] Update\n 1 file changed\n"},
      {"two\nlines", "09:05:03.042117 two\nlines\n"},
      {"\n", "09:05:03.042117 \n"},
  };
  for (const Case& c : cases) {
    FakeWriter out;
    Channel channel(&out, "", logging::kMicroseconds, fixedClock);
    channel.printf("%v", {c.message});
    EXPECT_EQ(out.text, c.line) << c.message;
    EXPECT_EQ(out.calls, 1) << "one line, one write";
  }
}

TEST(Channel, PrintsOperandsWithSingleSpaces) {
  FakeWriter out;
  Channel channel(&out, "", logging::kMicroseconds, fixedClock);
  channel.println({"Error executing setUsername:", Failure::of("exit status 255")});
  channel.println({"a", "b", "c"});
  EXPECT_EQ(out.text,
            "09:05:03.042117 Error executing setUsername: exit status 255\n"
            "09:05:03.042117 a b c\n");
}

TEST(Channel, CutsMicrosecondsAndPadsFields) {
  FakeWriter out;
  // Nanoseconds are cut to microseconds, not rounded: 999999600 gives .999999 and the second stays
  // 00. The year is padded to four digits.
  Channel channel(&out, "", logging::kDate | logging::kMicroseconds,
                  [] { return platform::LocalTime{987, 1, 2, 0, 1, 0, 999999600, 0}; });
  channel.printf("x");
  EXPECT_EQ(out.text, "0987/01/02 00:01:00.999999 x\n");
}

TEST(Format, PrintsOperandsUnchanged) {
  // Operands are never read as format text, %% yields one percent sign, and %.0f rounds ties to
  // even while keeping the sign of -0.4.
  EXPECT_EQ(logging::formatMessage("out: %v", {"100% done %v %s %d\n"}),
            "out: 100% done %v %s %d\n");
  EXPECT_EQ(logging::formatMessage("ROOT: %s", {"/srv/r"}), "ROOT: /srv/r");
  EXPECT_EQ(logging::formatMessage("100%% %v", {"x"}), "100% x");
  EXPECT_EQ(logging::formatMessage("%.0f|%.0f|%.0f|%.0f", {0.5, 1.5, -0.4, 2.5}), "0|2|-0|2");
}

TEST(FanOut, OffersEveryLineToEveryWriter) {
  // A full disk in the middle keeps neither the console before it nor the one after it dark.
  FakeWriter file(FakeWriter::kFail), errStream, outStream;
  FanOut errors({&file, &errStream, &outStream});
  // The failing file comes first, yet both streams after it still get the line, and the file's own
  // error is what comes back.
  WriteResult r = errors.write("line\n");
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.err.description(), "write fake: no space left on device");
  EXPECT_EQ(errStream.text, "line\n");
  EXPECT_EQ(outStream.text, "line\n");

  FakeWriter shortOut(FakeWriter::kTakeHalf), logFile;
  FanOut standard({&shortOut, &logFile});
  // Half taken with no error from the writer still makes the fan-out's result an error, and the
  // log file after it gets the full line.
  r = standard.write("abcd\n");
  EXPECT_TRUE(r.err);
  EXPECT_EQ(logFile.text, "abcd\n");

  FakeWriter a, b;
  r = FanOut({&a, &b}).write("ok\n");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.taken, 3u);
}

TEST(Channel, DropsWriteFailuresAndTriesTheNextLineAgain) {
  FakeWriter failing(FakeWriter::kFail), file;
  FanOut both({&failing, &file});
  Channel channel(&both, "", logging::kMicroseconds, fixedClock);
  // Each printf tries the writer again: the first failure neither stops the channel nor keeps the
  // second line from reaching the working file.
  channel.printf("one");
  channel.printf("two");
  EXPECT_EQ(failing.calls, 2);
  EXPECT_EQ(file.text, "09:05:03.042117 one\n09:05:03.042117 two\n");
}

TEST(Channel, MarksOnlyTheJournalsCopyOfAFailureAndNeverARoutineLine) {
  // The error channel as the set-up makes it when standard output is the journal.
  FakeWriter file, journal;
  logging::PriorityWriter marked(&journal, "<3>");
  FanOut failures({&file, &marked});
  FanOut routine({&file, &journal});
  // The channel starts without a writer. setDestination then gives it the failure fan-out for
  // printf and the routine one for printfRoutine before any line is printed.
  Channel error(nullptr, kErrorPrefix, logging::kDate | logging::kTime, fixedClock);
  error.setDestination(&failures, &routine);
  error.printf("Error executing doStatus code %v with out: %v", {"exit status 128", "a\nb\n"});
  error.printfRoutine("Error removing index.lock: %v", {"no such file or directory"});
  const std::string failure = kErrorPrefix +
                              "2025/03/07 09:05:03 Error executing doStatus code exit status 128 "
                              "with out: a\nb\n";
  const std::string usual =
      kErrorPrefix + "2025/03/07 09:05:03 Error removing index.lock: no such file or directory\n";
  EXPECT_EQ(file.text, failure + usual);
  // One mark for the line, before its first line only; the usual line stays unmarked.
  EXPECT_EQ(journal.text, "<3>" + failure + usual);
  // The fan-out counts what the marked writer took without its mark: no short write.
  EXPECT_FALSE(failures.write("x\n").err);

  // Without a routine destination, routine lines go where all others go.
  FakeWriter only;
  Channel plain(&only, "", logging::kDate | logging::kTime, fixedClock);
  plain.printfRoutine("Nothing to commit");
  EXPECT_EQ(only.text, "2025/03/07 09:05:03 Nothing to commit\n");
}

TEST(Timestamp, WritesRfc3339WithTheOffset) {
  struct Case {
    platform::LocalTime time;
    std::string text;
  };
  // A zero offset is written as Z and any other as a sign and hours:minutes, and the fraction of a
  // second is dropped; -(9 × 3600 + 30 × 60) seconds gives -09:30.
  const Case cases[] = {
      {{2024, 3, 5, 9, 7, 2, 750000000, 3600}, "2024-03-05T09:07:02+01:00"},
      {{2024, 3, 5, 8, 7, 2, 750000000, 0}, "2024-03-05T08:07:02Z"},
      {{2024, 3, 5, 3, 7, 2, 750000000, -5 * 3600}, "2024-03-05T03:07:02-05:00"},
      {{2024, 3, 5, 13, 37, 2, 750000000, 5 * 3600 + 1800}, "2024-03-05T13:37:02+05:30"},
      {{2024, 3, 5, 13, 37, 2, 0, -(9 * 3600 + 30 * 60)}, "2024-03-05T13:37:02-09:30"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatRfc3339(c.time), c.text);
  }
}

}  // namespace

#pragma once

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/format.h"
#include "logging/writers.h"
#include "platform/platform.h"

namespace logging {

// Header flags: which parts of the time stand between the prefix and the message.
inline constexpr int kDate = 1;          // 2025/03/07
inline constexpr int kTime = 2;          // 09:05:03
inline constexpr int kMicroseconds = 4;  // 09:05:03.042117 (implies the time of day)

using Clock = platform::LocalTime (*)();

// A log channel: every print builds one whole line (prefix, header, message, line feed) and
// hands it to the destination in one write under the channel's own lock. Write failures are
// dropped: a log line has nowhere else to go.
class Channel {
 public:
  Channel(Writer* destination, std::string prefix, int flags, Clock clock = platform::localNow)
      : destination_(destination), prefix_(std::move(prefix)), flags_(flags), clock_(clock) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Print formatted: the format filled with the operands (see formatMessage).
  void printf(std::string_view format, std::initializer_list<Arg> args = {});
  // Print operands: the operands joined by single spaces, ended by a line feed.
  void println(std::initializer_list<Arg> args);
  // Print formatted, for a line that reports the usual course of things although it stands on
  // this channel: it goes to the routine destination when one is set (see setDestination).
  void printfRoutine(std::string_view format, std::initializer_list<Arg> args = {});

  void setFlags(int flags) { flags_.store(flags); }
  // `routine`, when given, takes the lines of printfRoutine: the same destinations, but without
  // what marks a line as a failure where a journal reads it.
  void setDestination(Writer* destination, Writer* routine = nullptr);

 private:
  void emit(const platform::LocalTime& now, int flags, const Pieces& message, bool routine);

  std::mutex lock_;
  Writer* destination_;
  Writer* routine_ = nullptr;
  const std::string prefix_;
  std::atomic<int> flags_;
  const Clock clock_;
};

// The header for `flags` at time `now`, including its closing space (empty for no flags).
std::string formatHeader(const platform::LocalTime& now, int flags);

}  // namespace logging

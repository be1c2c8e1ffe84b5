/*
 * Writes timestamped log lines to a swappable Writer. Each print reads the clock and the flags
 * first, then formats the message into pieces. emit prepends the prefix and a header chosen by the
 * flags, adds a newline only when the message lacks one, and writes under the lock. Routine prints
 * go to a separate writer when one is set. setDestination takes the same lock, so swapping writers
 * never interleaves with a write in progress.
 */
#include "logging/channel.h"

#include <cstdio>
#include <vector>

namespace logging {

// The header has the form "YYYY/MM/DD HH:MM:SS.uuuuuu " when all flags are set. kMicroseconds
// alone still prints the time, and no flags give an empty header.
std::string formatHeader(const platform::LocalTime& now, int flags) {
  char buffer[96];
  int n = 0;
  if (flags & kDate) {
    n += std::snprintf(buffer + n, sizeof buffer - n, "%04d/%02d/%02d ", now.year, now.month,
                       now.day);
  }
  if (flags & (kTime | kMicroseconds)) {
    n += std::snprintf(buffer + n, sizeof buffer - n, "%02d:%02d:%02d", now.hour, now.minute,
                       now.second);
    if (flags & kMicroseconds) {
      n += std::snprintf(buffer + n, sizeof buffer - n, ".%06d", now.nanosecond / 1000);
    }
    n += std::snprintf(buffer + n, sizeof buffer - n, " ");
  }
  return std::string(buffer, static_cast<size_t>(n));
}

void Channel::printf(std::string_view format, std::initializer_list<Arg> args) {
  // The clock is read before anything else, so the header shows when the print began.
  platform::LocalTime now = clock_();
  int flags = flags_.load();
  emit(now, flags, formatPieces(format, args), false);
}

void Channel::printfRoutine(std::string_view format, std::initializer_list<Arg> args) {
  platform::LocalTime now = clock_();
  int flags = flags_.load();
  emit(now, flags, formatPieces(format, args), true);
}

void Channel::println(std::initializer_list<Arg> args) {
  platform::LocalTime now = clock_();
  int flags = flags_.load();
  emit(now, flags, joinPieces(args), false);
}

void Channel::emit(const platform::LocalTime& now, int flags, const Pieces& message, bool routine) {
  // The line is handed on as its pieces: Git's output goes out from where it lies.
  const std::string header = formatHeader(now, flags);
  std::vector<std::string_view> line{prefix_, header};
  for (std::string_view piece : message.views()) {
    line.push_back(piece);
  }
  // This finds the final character of the last non-empty piece. An empty message therefore looks
  // at the header or prefix and still gets its newline.
  char last = '\0';
  for (auto it = line.rbegin(); it != line.rend(); ++it) {
    if (!it->empty()) {
      last = it->back();
      break;
    }
  }
  if (last != '\n') {
    line.push_back("\n");
  }
  std::lock_guard<std::mutex> hold(lock_);
  // Routine lines fall back to the main destination when no routine writer is set; with no
  // destination at all, the line is dropped.
  Writer* destination = routine && routine_ != nullptr ? routine_ : destination_;
  if (destination != nullptr) {
    destination->writePieces(line);  // the result is dropped on purpose
  }
}

void Channel::setDestination(Writer* destination, Writer* routine) {
  std::lock_guard<std::mutex> hold(lock_);
  destination_ = destination;
  routine_ = routine;
}

}  // namespace logging

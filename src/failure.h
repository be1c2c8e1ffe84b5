#pragma once

#include <string>
#include <utility>

// The outcome of an operation that can fail: nothing, or a failure that carries the one-line
// description a log line prints for it. Failures are returned as values and tested at once.
class Failure {
 public:
  Failure() = default;
  static Failure of(std::string description) {
    Failure f;
    f.failed_ = true;
    f.description_ = std::move(description);
    return f;
  }

  explicit operator bool() const { return failed_; }
  const std::string& description() const { return description_; }

 private:
  bool failed_ = false;
  std::string description_;
};

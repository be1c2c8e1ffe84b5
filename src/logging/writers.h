#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace logging {

using platform::WriteResult;

// A block of bytes given as the pieces it is made of, in order.
using Block = std::span<const std::string_view>;

// Something that takes a block of bytes.
class Writer {
 public:
  virtual ~Writer() = default;
  // Takes the pieces as one block, without joining them first.
  virtual WriteResult writePieces(Block pieces) = 0;
  WriteResult write(std::string_view block) { return writePieces(Block(&block, 1)); }
};

// A console stream or the log file. A writer without a handle fails every write.
class HandleWriter : public Writer {
 public:
  HandleWriter(platform::Handle handle, std::string name)
      : handle_(handle), name_(std::move(name)) {}
  WriteResult writePieces(Block pieces) override;

 private:
  platform::Handle handle_;
  std::string name_;
};

// Puts a syslog priority prefix such as "<3>" before each block, for a stream that systemd's
// journal reads: the journal takes the prefix as the line's priority and drops it, so the text
// it keeps is the block as it was. Only the first line of a block of several lines gets it.
class PriorityWriter : public Writer {
 public:
  PriorityWriter(Writer* inner, std::string prefix) : inner_(inner), prefix_(std::move(prefix)) {}
  WriteResult writePieces(Block pieces) override;

 private:
  Writer* inner_;
  std::string prefix_;
};

// Writes each block to every writer of a fixed list, in list order. A writer that fails or
// takes less does not keep the block from the ones after it; the first failure is returned.
class FanOut : public Writer {
 public:
  explicit FanOut(std::vector<Writer*> writers) : writers_(std::move(writers)) {}
  WriteResult writePieces(Block pieces) override;

 private:
  std::vector<Writer*> writers_;
};

}  // namespace logging

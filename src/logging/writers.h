#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace logging {

using platform::WriteResult;

// Something that takes a block of bytes.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult write(std::string_view block) = 0;
};

// A console stream or the log file. A writer without a handle fails every write.
class HandleWriter : public Writer {
 public:
  HandleWriter(platform::Handle handle, std::string name)
      : handle_(handle), name_(std::move(name)) {}
  WriteResult write(std::string_view block) override;

 private:
  platform::Handle handle_;
  std::string name_;
};

// Writes each block to every writer of a fixed list, in list order. A writer that fails or
// takes less does not keep the block from the ones after it; the first failure is returned.
class FanOut : public Writer {
 public:
  explicit FanOut(std::vector<Writer*> writers) : writers_(std::move(writers)) {}
  WriteResult write(std::string_view block) override;

 private:
  std::vector<Writer*> writers_;
};

}  // namespace logging

#include "logging/writers.h"

namespace logging {

WriteResult HandleWriter::write(std::string_view block) {
  return platform::writeAll(handle_, block, name_);
}

WriteResult FanOut::write(std::string_view block) {
  WriteResult first{block.size(), {}};
  for (Writer* writer : writers_) {
    WriteResult r = writer->write(block);
    if (!r.err && r.taken < block.size()) {
      r.err = Failure::of("short write");
    }
    if (r.err && !first.err) {
      first = r;
    }
  }
  return first;
}

}  // namespace logging

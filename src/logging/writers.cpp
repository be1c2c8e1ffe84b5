/*
 * The writers pass a block on as its pieces without joining them: HandleWriter to
 * platform::writeAll, PriorityWriter to its inner writer with the prefix as an extra first piece,
 * and FanOut to each listed writer in turn, keeping the first failure.
 */
#include "logging/writers.h"

#include <vector>

namespace logging {

WriteResult HandleWriter::writePieces(Block pieces) {
  return platform::writeAll(handle_, pieces, name_);
}

WriteResult PriorityWriter::writePieces(Block pieces) {
  std::vector<std::string_view> prefixed;
  prefixed.reserve(pieces.size() + 1);
  prefixed.push_back(prefix_);
  prefixed.insert(prefixed.end(), pieces.begin(), pieces.end());
  WriteResult r = inner_->writePieces(prefixed);
  // What the caller gave was taken only past the prefix.
  r.taken = r.taken > prefix_.size() ? r.taken - prefix_.size() : 0;
  return r;
}

WriteResult FanOut::writePieces(Block pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) {
    size += piece.size();
  }
  WriteResult first{size, {}};
  for (Writer* writer : writers_) {
    WriteResult r = writer->writePieces(pieces);
    // A writer that reports no error but took less than the whole block, say 10 of 12 bytes,
    // counts as failed with "short write".
    if (!r.err && r.taken < size) {
      r.err = Failure::of("short write");
    }
    if (r.err && !first.err) {
      first = r;
    }
  }
  return first;
}

}  // namespace logging

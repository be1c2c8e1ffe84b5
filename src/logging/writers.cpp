#include "logging/writers.h"

namespace logging {

WriteResult HandleWriter::writePieces(Block pieces) {
  return platform::writeAll(handle_, pieces, name_);
}

WriteResult FanOut::writePieces(Block pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) {
    size += piece.size();
  }
  WriteResult first{size, {}};
  for (Writer* writer : writers_) {
    WriteResult r = writer->writePieces(pieces);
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

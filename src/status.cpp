#include "status.h"

#include <cstdio>
#include <string_view>

namespace {

// A status line is read at a glance: long texts are cut, at a character boundary so that the
// line stays valid UTF-8 (the service manager drops a status that is not).
constexpr size_t kMaxFailureText = 160;

std::string shortened(std::string_view text) {
  if (text.size() <= kMaxFailureText) {
    return std::string(text);
  }
  size_t cut = kMaxFailureText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace

std::string statusText(const CycleOutcome& outcome, const platform::LocalTime& at,
                       int64_t failedInRow) {
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", at.hour, at.minute, at.second);
  switch (outcome.kind) {
    case CycleOutcome::kCommitted:
      return std::string("Committed at ") + clock;
    case CycleOutcome::kNothingToCommit:
      return std::string("Nothing to commit at ") + clock;
    case CycleOutcome::kFailed:
      break;
  }
  return std::string("Failed at ") + clock + " (" + std::to_string(failedInRow) +
         " in a row): " + shortened(outcome.failure);
}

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

std::string clockOf(const platform::LocalTime& at) {
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", at.hour, at.minute, at.second);
  return clock;
}

// The length of the well-formed UTF-8 character at the start of `text`, or 0.
size_t characterLength(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead >= 0x01 && lead <= 0x7F) {
    return 1;  // NUL would end the manager's message there
  }
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t length = characterLength(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER, for this one byte
      text.remove_prefix(1);
    } else {
      out += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  return out;
}

std::string runningText(std::string_view command, const platform::LocalTime& since) {
  return "Running " + validUtf8(command) + " since " + clockOf(since);
}

std::string statusText(const CycleOutcome& outcome, const platform::LocalTime& at,
                       int64_t failedInRow) {
  const std::string clock = clockOf(at);
  switch (outcome.kind) {
    case CycleOutcome::kCommitted:
      return "Committed at " + clock;
    case CycleOutcome::kNothingToCommit:
      return "Nothing to commit at " + clock;
    case CycleOutcome::kFailed:
      break;
  }
  return "Failed at " + clock + " (" + std::to_string(failedInRow) +
         " in a row): " + shortened(validUtf8(outcome.failure));
}

/*
 * Formats a platform::LocalTime as an RFC 3339 string with whole seconds, ending in Z at offset
 * zero or a signed hours:minutes offset.
 */
#include "timestamp.h"

#include <cstdio>

std::string formatRfc3339(const platform::LocalTime& t) {
  char buffer[80];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month,
                        t.day, t.hour, t.minute, t.second);
  if (t.utcOffsetSeconds == 0) {
    std::snprintf(buffer + n, sizeof buffer - n, "Z");
  } else {
    // For example, -19800 s gives '-', then 19800 / 3600 = 5 and 19800 % 3600 / 60 = 30, so
    // "-05:30".
    int offset = t.utcOffsetSeconds < 0 ? -t.utcOffsetSeconds : t.utcOffsetSeconds;
    std::snprintf(buffer + n, sizeof buffer - n, "%c%02d:%02d", t.utcOffsetSeconds < 0 ? '-' : '+',
                  offset / 3600, offset % 3600 / 60);
  }
  return buffer;
}

#pragma once

#include <string>

#include "platform/platform.h"

// The time as RFC 3339 with whole seconds: 2024-03-05T09:07:02+01:00, or ...Z at offset zero.
std::string formatRfc3339(const platform::LocalTime& t);

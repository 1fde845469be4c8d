// Local time without the C library's tzset: TZ strings and zoneinfo files read by the program itself.
#pragma once

#include <cstdint>
#include <string>

// Seconds east of UTC in force at `utc` (seconds since the epoch) under the time zone `tz`: a value of
// the TZ environment variable, or nullptr when it is unset (then /etc/localtime).
long utc_offset_at(int64_t utc, const char* tz);

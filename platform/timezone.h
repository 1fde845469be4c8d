// Local time without the C library's tzset: TZ strings and zoneinfo files read by the program itself.
#pragma once

#include <cstdint>
#include <string>

// A date of the proleptic Gregorian calendar.
struct civil_date {
  int64_t year;
  int month, day;
};

// The date `days` days after 1970-01-01 (negative: before it).
civil_date civil_from_days(int64_t days);

// Days since 1970-01-01 of a date (negative: before it); month 1 to 12, any day of it.
int64_t days_from_civil(int64_t year, int month, int day);

// Seconds east of UTC in force at `utc` (seconds since the epoch) under the time zone `tz`: a value of
// the TZ environment variable, or nullptr when it is unset (then /etc/localtime).
long utc_offset_at(int64_t utc, const char* tz);

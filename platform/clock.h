// The local clock (TZ applies) and the date and time texts of the pages and files.
#pragma once

#include <cstdint>
#include <string>

struct local_time {
  int year, month, day, hour, minute, second;
};

// The local time now; TZ applies as in the C library (unset: /etc/localtime).
local_time current_local_time();

// The local time at `utc` seconds since the epoch.
local_time local_time_at(int64_t utc);

// "2026/12/23 09:05:03": the general date-and-time text of messages, logs and feedback.
std::string general_date_time_text(const local_time& t);

// "09:05午前": the clock picture hh:mm with the morning/afternoon designator.
std::string clock_time_text(const local_time& t);

// "2026-12-23 09:05:03": how date-time values are kept in the record store.
std::string stored_date_time_text(const local_time& t);

// Reads a stored date-time value back; false when the text is not one.
bool parse_stored_date_time(const std::string& text, local_time& t);

// Local time from the C library and the fixed pictures of the date and time texts.
#include "clock.h"

#include <cstdio>
#include <ctime>

local_time current_local_time() {
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string general_date_time_text(const local_time& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

std::string short_date_text(const local_time& t) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", t.year % 100, t.month, t.day);
  return buf;
}

std::string clock_time_text(const local_time& t) {
  int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  char buf[20];
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour12, t.minute);
  return std::string(buf) + (t.hour < 12 ? "午前" : "午後");
}

std::string stored_date_time_text(const local_time& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

bool parse_stored_date_time(const std::string& text, local_time& t) {
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                  &t.second, &consumed) != 6) {
    return false;
  }
  return consumed == static_cast<int>(text.size());
}

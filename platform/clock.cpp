// Local time from the C library and the fixed pictures of the date and time texts.
#include "clock.h"

#include <cstdlib>
#include <ctime>

#include "timezone.h"

namespace {

// Appends `value` as exactly `digits` decimal digits (the pictures never need more).
void append_digits(std::string& out, int value, int digits) {
  char buf[8];
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<size_t>(digits));
}

std::string date_time_text(const local_time& t, char date_separator) {
  std::string out;
  append_digits(out, t.year, 4);
  out += date_separator;
  append_digits(out, t.month, 2);
  out += date_separator;
  append_digits(out, t.day, 2);
  out += ' ';
  append_digits(out, t.hour, 2);
  out += ':';
  append_digits(out, t.minute, 2);
  out += ':';
  append_digits(out, t.second, 2);
  return out;
}

bool read_digits(const std::string& text, size_t at, int digits, int& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

local_time local_time_at(int64_t utc) {
  int64_t local = utc + utc_offset_at(utc, std::getenv("TZ"));
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t seconds = local - days * 86400;
  civil_date date = civil_from_days(days);
  return {static_cast<int>(date.year), date.month,
          date.day, static_cast<int>(seconds / 3600),
          static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60)};
}

local_time current_local_time() {
  return local_time_at(static_cast<int64_t>(std::time(nullptr)));
}

std::string general_date_time_text(const local_time& t) {
  return date_time_text(t, '/');
}


std::string clock_time_text(const local_time& t) {
  int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  std::string out;
  append_digits(out, hour12, 2);
  out += ':';
  append_digits(out, t.minute, 2);
  out += t.hour < 12 ? "午前" : "午後";
  return out;
}

std::string stored_date_time_text(const local_time& t) {
  return date_time_text(t, '-');
}

bool parse_stored_date_time(const std::string& text, local_time& t) {
  // YYYY-MM-DD HH:MM:SS
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  return read_digits(text, 0, 4, t.year) && read_digits(text, 5, 2, t.month) && read_digits(text, 8, 2, t.day) &&
         read_digits(text, 11, 2, t.hour) && read_digits(text, 14, 2, t.minute) &&
         read_digits(text, 17, 2, t.second);
}

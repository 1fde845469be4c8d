// The local time zone as the C library reads it (TZ, zoneinfo files, POSIX rules), in a few pages of code:
// the C library's own reader pulls its scanf, strtod and stdio machinery into every static program.
#include "timezone.h"

#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "files.h"
#include "runtime_error.h"

namespace {

// A POSIX TZ rule: standard and daylight offsets (seconds west of UTC) and the change dates.
struct change_rule {
  char kind = 'M';  // 'J' Julian day 1..365 without Feb 29, 'D' zero-based day 0..365, 'M' month.week.day
  int day = 0, week = 0, month = 0;
  long time = 7200;  // local time of day of the change
};

struct posix_zone {
  long std_west = 0;
  bool has_dst = false;
  long dst_west = 0;
  change_rule start, end;
};

bool parse_name(std::string_view& s) {
  if (!s.empty() && s[0] == '<') {
    size_t close = s.find('>');
    if (close == std::string_view::npos || close < 4) return false;
    s.remove_prefix(close + 1);
    return true;
  }
  size_t n = 0;
  while (n < s.size() && ((s[n] >= 'A' && s[n] <= 'Z') || (s[n] >= 'a' && s[n] <= 'z'))) ++n;
  if (n < 3) return false;
  s.remove_prefix(n);
  return true;
}

bool parse_number(std::string_view& s, long& value, int max_digits) {
  int digits = 0;
  value = 0;
  while (!s.empty() && s[0] >= '0' && s[0] <= '9' && digits < max_digits) {
    value = value * 10 + (s[0] - '0');
    s.remove_prefix(1);
    ++digits;
  }
  return digits > 0;
}

// [+-]hh[:mm[:ss]] as seconds.
bool parse_offset(std::string_view& s, long& seconds) {
  long sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  long hours = 0, minutes = 0, secs = 0;
  if (!parse_number(s, hours, 3) || hours > 167) return false;
  if (!s.empty() && s[0] == ':') {
    s.remove_prefix(1);
    if (!parse_number(s, minutes, 2) || minutes > 59) return false;
    if (!s.empty() && s[0] == ':') {
      s.remove_prefix(1);
      if (!parse_number(s, secs, 2) || secs > 59) return false;
    }
  }
  seconds = sign * (hours * 3600 + minutes * 60 + secs);
  return true;
}

bool parse_rule(std::string_view& s, change_rule& rule) {
  long a = 0, b = 0, c = 0;
  if (!s.empty() && s[0] == 'J') {
    s.remove_prefix(1);
    if (!parse_number(s, a, 3) || a < 1 || a > 365) return false;
    rule.kind = 'J';
    rule.day = static_cast<int>(a);
  } else if (!s.empty() && s[0] == 'M') {
    s.remove_prefix(1);
    if (!parse_number(s, a, 2) || a < 1 || a > 12 || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!parse_number(s, b, 1) || b < 1 || b > 5 || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!parse_number(s, c, 1) || c > 6) return false;
    rule.kind = 'M';
    rule.month = static_cast<int>(a);
    rule.week = static_cast<int>(b);
    rule.day = static_cast<int>(c);
  } else {
    if (!parse_number(s, a, 3) || a > 365) return false;
    rule.kind = 'D';
    rule.day = static_cast<int>(a);
  }
  rule.time = 7200;
  if (!s.empty() && s[0] == '/') {
    s.remove_prefix(1);
    if (!parse_offset(s, rule.time)) return false;
  }
  return true;
}

bool parse_posix_zone(std::string_view s, posix_zone& zone) {
  if (!parse_name(s) || !parse_offset(s, zone.std_west)) return false;
  if (s.empty()) return true;
  if (!parse_name(s)) return false;
  zone.has_dst = true;
  zone.dst_west = zone.std_west - 3600;
  if (!s.empty() && s[0] != ',' && !parse_offset(s, zone.dst_west)) return false;
  if (s.empty()) {
    // No rule given: the rule the C library assumes.
    zone.start = {'M', 0, 2, 3, 7200};
    zone.end = {'M', 0, 1, 11, 7200};
    return true;
  }
  if (s[0] != ',') return false;
  s.remove_prefix(1);
  if (!parse_rule(s, zone.start) || s.empty() || s[0] != ',') return false;
  s.remove_prefix(1);
  return parse_rule(s, zone.end) && s.empty();
}

bool is_leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Seconds since the epoch, in local wall-clock terms, at which `rule` changes the clock in `year`.
int64_t rule_local_time(const change_rule& rule, int64_t year) {
  int64_t day = 0;
  if (rule.kind == 'J') {
    day = days_from_civil(year, 1, 1) + rule.day - 1 + (is_leap(year) && rule.day >= 60 ? 1 : 0);
  } else if (rule.kind == 'D') {
    day = days_from_civil(year, 1, 1) + rule.day;
  } else {
    int64_t first = days_from_civil(year, rule.month, 1);
    int first_weekday = static_cast<int>(((first % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    int64_t d = first + (rule.day - first_weekday + 7) % 7 + 7 * (rule.week - 1);
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int length = month_days[rule.month - 1] + (rule.month == 2 && is_leap(year) ? 1 : 0);
    while (d >= first + length) d -= 7;
    day = d;
  }
  return day * 86400 + rule.time;
}

long posix_offset_at(const posix_zone& zone, int64_t utc) {
  if (!zone.has_dst) return -zone.std_west;
  int64_t standard = utc - zone.std_west;
  int64_t year = civil_from_days(standard / 86400 - (standard % 86400 < 0 ? 1 : 0)).year;
  int64_t start = rule_local_time(zone.start, year) + zone.std_west;  // given in standard time
  int64_t end = rule_local_time(zone.end, year) + zone.dst_west;      // given in daylight time
  bool in_dst = start < end ? (utc >= start && utc < end) : !(utc >= end && utc < start);
  return -(in_dst ? zone.dst_west : zone.std_west);
}

// A zone file that cannot be read is no zone: the caller falls back to UTC.
bool read_whole(const std::string& path, std::string& bytes) {
  file_descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return false;
  try {
    bytes = read_all(file.fd, path, path);
  } catch (const run_time_error&) {
    return false;
  }
  return !bytes.empty();
}

int64_t big_endian(const unsigned char* p, int size) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | p[i];
  if (size == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int64_t>(v);
}

// The offset from a zoneinfo file; false when the bytes are not one.
bool zoneinfo_offset_at(const std::string& bytes, int64_t utc, long& offset) {
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t size = bytes.size();
  auto counts = [&](size_t at, int64_t c[6]) {
    if (at + 44 > size || std::memcmp(data + at, "TZif", 4) != 0) return false;
    for (int i = 0; i < 6; ++i) c[i] = big_endian(data + at + 20 + 4 * i, 4);
    for (int i = 0; i < 6; ++i) {
      if (c[i] < 0 || c[i] > 100000) return false;
    }
    return true;
  };
  int64_t c[6];
  if (!counts(0, c)) return false;
  int time_size = 4;
  size_t at = 44;
  auto block_size = [&](int ts) {
    return static_cast<size_t>(c[3] * ts + c[3] + c[4] * 6 + c[5] + c[2] * (ts + 4) + c[1] + c[0]);
  };
  if (data[4] >= '2') {
    size_t second = 44 + block_size(4);
    if (!counts(second, c)) return false;
    time_size = 8;
    at = second + 44;
  }
  // counts: isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  int64_t timecnt = c[3], typecnt = c[4];
  if (typecnt == 0 || at + block_size(time_size) > size) return false;
  const unsigned char* times = data + at;
  const unsigned char* indices = times + timecnt * time_size;
  const unsigned char* types = indices + timecnt;
  auto type_offset = [&](int64_t index) { return static_cast<long>(big_endian(types + 6 * index, 4)); };
  if (time_size == 8) {
    size_t footer = at + block_size(8);
    if (footer < size && data[footer] == '\n') {
      size_t end = bytes.find('\n', footer + 1);
      posix_zone zone;
      if (end != std::string::npos && end > footer + 1 &&
          (timecnt == 0 || utc >= big_endian(times + (timecnt - 1) * 8, 8)) &&
          parse_posix_zone(std::string_view(bytes).substr(footer + 1, end - footer - 1), zone)) {
        offset = posix_offset_at(zone, utc);
        return true;
      }
    }
  }
  int64_t index = -1;
  for (int64_t i = 0; i < timecnt && big_endian(times + i * time_size, time_size) <= utc; ++i) index = indices[i];
  if (index < 0 || index >= typecnt) {
    index = 0;  // before the first change: the first standard-time type
    for (int64_t i = 0; i < typecnt; ++i) {
      if (types[6 * i + 4] == 0) {
        index = i;
        break;
      }
    }
  }
  offset = type_offset(index);
  return true;
}

}  // namespace

int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

civil_date civil_from_days(int64_t days) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int month = static_cast<int>(mp + (mp < 10 ? 3 : -9));
  return {yoe + era * 400 + (month <= 2), month, static_cast<int>(doy - (153 * mp + 2) / 5 + 1)};
}

long utc_offset_at(int64_t utc, const char* tz) {
  std::string bytes;
  long offset = 0;
  if (tz == nullptr) {
    return read_whole("/etc/localtime", bytes) && zoneinfo_offset_at(bytes, utc, offset) ? offset : 0;
  }
  std::string_view value(tz);
  if (value.empty()) return 0;
  if (value[0] == ':') value.remove_prefix(1);
  // Like the C library: a zoneinfo file by that name first, then a POSIX rule.
  if (!value.empty() && value.find("..") == std::string_view::npos) {
    std::string path = value[0] == '/' ? std::string(value) : "/usr/share/zoneinfo/" + std::string(value);
    if (read_whole(path, bytes) && zoneinfo_offset_at(bytes, utc, offset)) return offset;
  }
  posix_zone zone;
  return parse_posix_zone(value, zone) ? posix_offset_at(zone, utc) : 0;
}

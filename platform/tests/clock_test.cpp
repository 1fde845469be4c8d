// The program's own reading of the time zone agrees with the C library's for every kind of TZ value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "clock.h"

namespace {

TEST(LocalTime, AgreesWithTheCLibrary) {
  const char* zones[] = {"UTC", "", "JST-9", "UTC-0:15", "<+0530>-5:30", "EST5EDT", "EST5EDT,M3.2.0,M11.1.0",
                         "CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3", "NZST-12NZDT,J60/2,J300",
                         "XYZ3ABC,100/1:30,250", "Asia/Tokyo", ":Asia/Tokyo", "Europe/Berlin", "America/New_York",
                         "Australia/Sydney", "America/Sao_Paulo", "Pacific/Chatham", "Asia/Kolkata",
                         "/usr/share/zoneinfo/Europe/London", "No/Such_Zone", "garbage!", nullptr};
  const char* saved = std::getenv("TZ");
  std::string saved_value = saved ? saved : "";
  for (const char* zone : zones) {
    if (zone) {
      setenv("TZ", zone, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    // Every few days from 1970 to 2150 at shifting times of day (the C library applies POSIX rules
    // from 1970 on only).
    for (int64_t t = 0; t < 5680281600LL; t += 86400 * 3 + 3607) {
      time_t c_time = static_cast<time_t>(t);
      std::tm tm {};
      localtime_r(&c_time, &tm);
      local_time ours = local_time_at(t);
      ASSERT_EQ(ours.year, tm.tm_year + 1900) << (zone ? zone : "(unset)") << " at " << t;
      ASSERT_EQ(ours.month, tm.tm_mon + 1) << (zone ? zone : "(unset)") << " at " << t;
      ASSERT_EQ(ours.day, tm.tm_mday) << (zone ? zone : "(unset)") << " at " << t;
      ASSERT_EQ(ours.hour * 3600 + ours.minute * 60 + ours.second, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec)
          << (zone ? zone : "(unset)") << " at " << t;
    }
  }
  if (saved) {
    setenv("TZ", saved_value.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

TEST(LocalTime, Pictures) {
  local_time t {2026, 12, 3, 0, 5, 9};
  EXPECT_EQ(general_date_time_text(t), "2026/12/03 00:05:09");
  EXPECT_EQ(clock_time_text(t), "12:05午前");
  EXPECT_EQ(clock_time_text({2026, 12, 3, 13, 7, 0}), "01:07午後");
  EXPECT_EQ(clock_time_text({2026, 12, 3, 12, 0, 0}), "12:00午後");
  EXPECT_EQ(stored_date_time_text(t), "2026-12-03 00:05:09");
  local_time back {};
  EXPECT_TRUE(parse_stored_date_time("2026-12-03 00:05:09", back));
  EXPECT_EQ(back.second, 9);
  EXPECT_FALSE(parse_stored_date_time("2026-12-03", back));
}

}  // namespace

// horvik and timer run as CGI processes at chosen local times of day, set through TZ.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cgi_process.h"
#include "glyph_texts.h"
#include "image_test_support.h"

namespace {

namespace fs = std::filesystem;
using image_tests::error_page;
using image_tests::glyph_bytes;
using image_tests::image_response;
using testing_cgi::get;
using testing_cgi::installation;
using testing_cgi::write_file;

const std::string_view clock_glyphs[] = {
    glyph_digit_0, glyph_digit_1, glyph_digit_2, glyph_digit_3, glyph_digit_4, glyph_digit_5, glyph_digit_6,
    glyph_digit_7, glyph_digit_8, glyph_digit_9, glyph_colon,   glyph_am,      glyph_pm,      glyph_blank,
};
constexpr int colon = 10, am = 11, pm = 12, blank = 13;

// A POSIX TZ value under which the local time is now hour:minute:30, so the minute holds for the
// next half minute whatever the second of the real clock.
std::string zone_for_local_time(int hour, int minute) {
  long utc_of_day = static_cast<long>(std::time(nullptr) % 86400);
  long wanted = hour * 3600L + minute * 60L + 30;
  long offset = ((utc_of_day - wanted) % 86400 + 86400) % 86400;  // local = UTC - offset
  if (offset > 43200) offset -= 86400;
  long magnitude = offset < 0 ? -offset : offset;
  char zone[40];
  std::snprintf(zone, sizeof zone, "QRL%c%ld:%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600,
                magnitude / 60 % 60, magnitude % 60);
  return zone;
}

testing_cgi::response at_time(const fs::path& program, int hour, int minute, const std::string& query) {
  return get(program, query, {{"TZ", zone_for_local_time(hour, minute)}});
}

struct clock_case {
  int hour, minute;
  std::vector<int> glyphs;  // positions 1 to 6
};

const std::vector<clock_case> clock_cases = {
    {0, 15, {1, 2, colon, 1, 5, am}},
    {13, 7, {0, 1, colon, 0, 7, pm}},
    {11, 30, {1, 1, colon, 3, 0, am}},
    {12, 0, {1, 2, colon, 0, 0, pm}},
    {23, 59, {1, 1, colon, 5, 9, pm}},
};

TEST(Horvik, ShowsTheLocalTimeOfDay) {
  installation inst({"horvik"});
  for (const clock_case& c : clock_cases) {
    for (int position = 1; position <= 6; ++position) {
      SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute) + " p=" + std::to_string(position));
      std::string expected = image_response(glyph_bytes(clock_glyphs[c.glyphs[position - 1]]));
      EXPECT_EQ(at_time(inst.program("horvik"), c.hour, c.minute, "p=" + std::to_string(position)).bytes, expected);
    }
  }
}

TEST(Horvik, OtherPositionsGiveTheBlank) {
  installation inst({"horvik"});
  std::string expected = image_response(glyph_bytes(glyph_blank));
  for (const char* query : {"", "p=", "p=0", "p=7", "p=x", "p=10", "p=59"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(at_time(inst.program("horvik"), 0, 15, query).bytes, expected);
  }
}

TEST(Horvik, APositionWithATailCountsByItsNumber) {
  installation inst({"horvik"});
  EXPECT_EQ(at_time(inst.program("horvik"), 13, 7, "p=2x").bytes, image_response(glyph_bytes(glyph_digit_1)));
  EXPECT_EQ(at_time(inst.program("horvik"), 13, 7, "p=5.5").bytes, image_response(glyph_bytes(glyph_pm)));
}

// timer with glyph files that say which file was sent.
class TimerFiles : public ::testing::Test {
 protected:
  TimerFiles() : inst_({"timer"}) {
    fs::create_directories(inst_.dir() / "time");
    for (int i = 0; i <= 13; ++i) write_file(glyph_path(i), marker(i));
  }
  static std::string marker(int index) { return "time file " + std::to_string(index) + "\n"; }
  fs::path glyph_path(int index) const { return inst_.dir() / "time" / (std::to_string(index) + ".gif"); }

  installation inst_;
};

TEST_F(TimerFiles, SendsTheGlyphFilesOfTheLocalTime) {
  for (const clock_case& c : clock_cases) {
    for (int position = 1; position <= 6; ++position) {
      SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute) + " p=" + std::to_string(position));
      EXPECT_EQ(at_time(inst_.program("timer"), c.hour, c.minute, "p=" + std::to_string(position)).bytes,
                image_response(marker(c.glyphs[position - 1])));
    }
  }
  for (const char* query : {"", "p=0", "p=7", "p=10"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(at_time(inst_.program("timer"), 13, 7, query).bytes, image_response(marker(blank)));
  }
}

TEST_F(TimerFiles, AMissingGlyphFileIsAnError) {
  fs::remove(glyph_path(5));
  EXPECT_EQ(at_time(inst_.program("timer"), 0, 15, "p=5").bytes,
            error_page("/scripts/timer.exe", "File not found: time/5.gif Error Number =  53"));
  EXPECT_EQ(at_time(inst_.program("timer"), 0, 15, "p=4").bytes, image_response(marker(1)));
  fs::remove(glyph_path(blank));
  EXPECT_EQ(at_time(inst_.program("timer"), 0, 15, "").bytes,
            error_page("/scripts/timer.exe", "File not found: time/13.gif Error Number =  53"));
}

}  // namespace

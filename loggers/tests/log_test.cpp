// log run as a CGI process: the image answer, the line appended to log.txt, overlapping visits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "cgi_process.h"
#include "glyph_texts.h"
#include "image_test_support.h"

namespace {

namespace fs = std::filesystem;
using image_tests::error_page;
using image_tests::glyph_bytes;
using image_tests::image_response;
using testing_cgi::installation;
using testing_cgi::read_file;
using testing_cgi::sjis;
using testing_cgi::write_file;

std::string utc_date_time_text(std::time_t when) {
  std::tm tm {};
  gmtime_r(&when, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
  return text;
}

// One visit with TZ=UTC0; the texts of the clock's second before and after it, to match the line.
struct visit {
  testing_cgi::response response;
  std::set<std::string> possible_times;
};

visit log_visit(const installation& inst, const testing_cgi::environment& extra) {
  testing_cgi::environment env = extra;
  env.emplace_back("TZ", "UTC0");
  std::time_t before = std::time(nullptr);
  testing_cgi::response response = testing_cgi::get(inst.program("log"), "", env);
  std::time_t after = std::time(nullptr);
  std::set<std::string> times;
  for (std::time_t t = before; t <= after; ++t) times.insert(utc_date_time_text(t));
  return {response, times};
}

// The line `line` is "date-time" + `rest`, with a date-time of the visit.
void expect_log_line(const std::string& line, const visit& v, const std::string& rest) {
  ASSERT_GE(line.size(), 19u);
  EXPECT_TRUE(v.possible_times.count(line.substr(0, 19))) << line;
  EXPECT_EQ(line.substr(19), rest);
}

const std::string glyph_answer = image_response(glyph_bytes(glyph_digit_0));

TEST(Log, AnswersTheDigitZeroGlyphAndAppendsOneLine) {
  installation inst({"log"});
  write_file(inst.dir() / "log.txt", "2026/12/01 08:00:00,10.0.0.1,,old\r\n");
  visit v = log_visit(inst, {{"REMOTE_HOST", "visitor.example"}, {"HTTP_USER_AGENT", "Mozilla/5.0 (X11; Linux x86_64)"}});
  EXPECT_EQ(v.response.bytes, glyph_answer);
  std::string log = read_file(inst.dir() / "log.txt");
  std::string old = "2026/12/01 08:00:00,10.0.0.1,,old\r\n";
  ASSERT_EQ(log.substr(0, old.size()), old);
  expect_log_line(log.substr(old.size()), v, ",127.0.0.1,visitor.example,Mozilla/5.0 (X11; Linux x86_64)\r\n");
}

TEST(Log, FieldsAreWrittenAsTheyCame) {
  struct field_case {
    const char* what;
    testing_cgi::environment env;
    std::string rest;
  };
  const std::vector<field_case> cases = {
      {"no user agent, no host", {}, ",127.0.0.1,,\r\n"},
      {"commas stay", {{"HTTP_USER_AGENT", "Agent, with, commas"}}, ",127.0.0.1,,Agent, with, commas\r\n"},
      {"code page 932 stays", {{"HTTP_USER_AGENT", sjis("ブラウザ表")}}, ",127.0.0.1,," + sjis("ブラウザ表") + "\r\n"},
      {"no address", {{"REMOTE_ADDR", ""}, {"REMOTE_HOST", "h"}}, ",,h,\r\n"},
  };
  for (const field_case& c : cases) {
    SCOPED_TRACE(c.what);
    installation inst({"log"});
    visit v = log_visit(inst, c.env);
    EXPECT_EQ(v.response.bytes, glyph_answer);
    expect_log_line(read_file(inst.dir() / "log.txt"), v, c.rest);
  }
}

TEST(Log, ALogThatCannotBeOpenedGivesTheErrorPage) {
  installation inst({"log"});
  fs::create_directory(inst.dir() / "log.txt");
  std::string expected =
      error_page("/scripts/log.exe", "Path/File access error: log.txt (Is a directory) Error Number =  75");
  EXPECT_EQ(log_visit(inst, {}).response.bytes, expected);

  testing_cgi::request to_file;
  to_file.env = {{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/scripts/log.exe"}, {"REMOTE_ADDR", "127.0.0.1"}};
  to_file.output = testing_cgi::output_kind::regular_file;
  EXPECT_EQ(testing_cgi::run(inst.program("log"), to_file).bytes, expected) << "the image is replaced in the file too";
}

TEST(Log, FortyConcurrentVisitsAddFortyWholeLines) {
  installation inst({"log"});
  constexpr int visits = 40;
  std::string padding(3000, 'x');  // long lines make torn appends likely, were they possible
  // The test holds the log's lock while the visits start, so that all of them append at once.
  int held = ::open((inst.dir() / "log.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::latch start(visits);
  std::vector<std::string> answers(visits);
  std::vector<std::thread> threads;
  for (int i = 0; i < visits; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = testing_cgi::get(inst.program("log"), "", {{"HTTP_USER_AGENT", "agent-" + std::to_string(i) + padding}})
                       .bytes;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(read_file(inst.dir() / "log.txt"), "") << "every visit waits for the lock";
  ::close(held);
  for (auto& t : threads) t.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, glyph_answer);
  std::string log = read_file(inst.dir() / "log.txt");
  std::set<std::string> agents;
  std::size_t lines = 0;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "the last line is whole";
    std::string line = log.substr(at, end - at);
    ++lines;
    std::size_t agent_at = line.find(",127.0.0.1,,agent-");
    ASSERT_EQ(agent_at, 19u) << line.substr(0, 80);
    std::string agent = line.substr(agent_at + 13);
    ASSERT_TRUE(agent.ends_with(padding));
    agents.insert(agent);
    at = end + 2;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(visits));
  EXPECT_EQ(agents.size(), static_cast<std::size_t>(visits));
}

TEST(Log, CarriesOnlyTheDigitZeroGlyph) {
  std::string binary = read_file(testing_cgi::built_program("log"));
  EXPECT_NE(binary.find(glyph_digit_0), std::string::npos);
  for (std::string_view other : {glyph_digit_1, glyph_digit_8, glyph_colon, glyph_am, glyph_pm, glyph_blank}) {
    EXPECT_EQ(binary.find(other), std::string::npos) << other.substr(0, 64);
  }
}

}  // namespace

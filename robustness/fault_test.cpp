// Programs killed with SIGKILL at random moments while writing: every file stays old or new, every database sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <regex>

#include "cgi_runner.h"

using namespace robustness;
using testing_cgi::from_sjis;
using testing_cgi::read_file;

namespace {

int kills_per_program() {
  const char* text = std::getenv("ROBUSTNESS_KILLS");
  return text ? std::atoi(text) : 200;
}

// One writing request, and the check of what it may leave behind after each kill (`round` counts requests).
struct fault_case {
  std::string program;
  std::function<environment(const site&, int round)> request_env;
  std::function<std::string(int round)> body;
  std::function<void(const site&, int round)> check;
};

environment post_env(const site& s, const std::string& program, const std::string& body, const std::string& query = "") {
  return cgi_environment(s.program(program), body.empty() ? "GET" : "POST", query, s.document_root,
                         {{"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                          {"CONTENT_LENGTH", std::to_string(body.size())}});
}

std::string sql_one(const site& s, const char* file, const std::string& sql) {
  auto rows = query_database(s.inst.dir() / file, sql);
  return rows.empty() ? "" : rows[0];
}

void expect_sound_database(const site& s, const char* file) {
  EXPECT_EQ(sql_one(s, file, "PRAGMA integrity_check"), "ok") << file;
}

// Whole lines only: the file ends with CR LF and each line has the shape of a record.
void expect_whole_lines(const fs::path& file, const std::regex& line_form) {
  if (!fs::exists(file)) return;
  std::string text = from_sjis(read_file(file));
  ASSERT_TRUE(text.empty() || text.ends_with("\r\n")) << file;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    std::string line = text.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(line, line_form)) << file << ": " << line;
    start = end + 2;
  }
}

const std::regex slot_heading(R"(.*\d{4}/\d\d/\d\d \d\d:\d\d:\d\d.*)");

void expect_whole_board(const site& s) {
  std::string counter = read_file(s.inst.dir() / "chatdata" / "chat.dat");
  ASSERT_TRUE(std::regex_match(counter, std::regex(R"( \d{1,2}\r\n)"))) << counter;
  for (int slot = 1; slot <= 20; ++slot) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d.dat", slot);
    fs::path file = s.inst.dir() / "chatdata" / name;
    if (!fs::exists(file)) continue;
    std::string text = from_sjis(read_file(file));
    ASSERT_TRUE(std::regex_match(text, std::regex(R"(.*\r\n.*fault-\d+.*\r\n)"))) << name << ": " << text;
  }
}

void expect_whole_static_page(const fs::path& file) {
  if (!fs::exists(file)) return;
  EXPECT_TRUE(from_sjis(read_file(file)).ends_with("</BODY></HTML>\r\n")) << file;
}

std::string board_body(int round) {
  return "name=n&address=a%40b&kakikomi=fault-" + std::to_string(round) + "&color=1";
}

std::vector<fault_case> fault_cases() {
  auto get_env = [](const char* program, std::string query) {
    return [program, query](const site& s, int) { return post_env(s, program, "", query); };
  };
  auto body_env = [](const char* program) {
    return [program](const site& s, int round) {
      (void)round;
      return post_env(s, program, "x");  // the length is set again below, from the body itself
    };
  };
  std::vector<fault_case> cases;
  for (const char* program : {"numbrel", "counter"}) {
    cases.push_back({program, get_env(program, "c=fault&p=1"), [](int) { return std::string(); },
                     [](const site& s, int) {
                       fs::path file = s.inst.dir() / "fault.txt";
                       if (!fs::exists(file)) return;
                       std::string text = read_file(file);
                       EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{6,}\r\n)"))) << "[" << text << "]";
                     }});
  }
  cases.push_back({"chat", body_env("chat"), board_body, [](const site& s, int) { expect_whole_board(s); }});
  cases.push_back({"sprokel", body_env("sprokel"), board_body, [](const site& s, int) {
                     expect_whole_board(s);
                     expect_whole_static_page(s.document_root / "chat.htm");
                   }});
  cases.push_back({"calendar", body_env("calendar"),
                   [](int round) { return "hidden=20260801.dat&S1=note-" + std::to_string(round) + "-" + std::string(3000, 'x') + "-end"; },
                   [](const site& s, int) {
                     fs::path file = s.inst.dir() / "caldata" / "20260801.dat";
                     if (!fs::exists(file)) return;
                     EXPECT_TRUE(std::regex_match(read_file(file), std::regex(R"(note-\d+-x{3000}-end)")));
                   }});
  cases.push_back({"tovask", body_env("tovask"),
                   [](int round) { return "hidden=20260801.dat&S1=note-" + std::to_string(round) + "-end"; },
                   [](const site& s, int) {
                     expect_sound_database(s, "calendar.mdb");
                     std::string note = sql_one(s, "calendar.mdb", "SELECT caldata FROM calendar");
                     EXPECT_TRUE(note.empty() || std::regex_match(note, std::regex(R"(note-\d+-end)"))) << note;
                     EXPECT_LE(std::stoi(sql_one(s, "calendar.mdb", "SELECT count(*) FROM calendar")), 1);
                   }});
  for (const char* program : {"parlen", "parlemo"}) {
    cases.push_back({program, body_env(program), board_body, [program](const site& s, int) {
                       expect_sound_database(s, "chat.mdb");
                       if (std::string(program) == "parlemo") expect_whole_static_page(s.document_root / "parlen.htm");
                     }});
  }
  cases.push_back({"log", get_env("log", ""), [](int) { return std::string(); }, [](const site& s, int) {
                     expect_whole_lines(s.inst.dir() / "log.txt",
                                        std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d,127\.0\.0\.1,,robustness-test)"));
                   }});
  cases.push_back({"vistrel", get_env("vistrel", ""), [](int) { return std::string(); },
                   [](const site& s, int) { expect_sound_database(s, "log.mdb"); }});
  cases.push_back({"kansou", body_env("kansou"),
                   [](int round) { return "name=n&address=a%40b&kansou=fault-" + std::to_string(round); },
                   [](const site& s, int) {
                     expect_whole_lines(s.inst.dir() / "kansou.txt",
                                        std::regex(R"(n,a@b,fault-\d+,\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)"));
                   }});
  cases.push_back({"opinex", body_env("opinex"),
                   [](int round) { return "name=n&address=a%40b&kansou=fault-" + std::to_string(round); },
                   [](const site& s, int) { expect_sound_database(s, "kansou.mdb"); }});
  return cases;
}

// How long an unhindered request of this kind takes, so that kills land across the whole run.
std::chrono::microseconds typical_duration(const site& s, const fault_case& c) {
  std::vector<long> micros;
  for (int k = 0; k < 5; ++k) {
    std::string body = c.body(100000 + k);
    environment env = c.request_env(s, 100000 + k);
    for (auto& [name, value] : env) {
      if (name == "CONTENT_LENGTH") value = std::to_string(body.size());
    }
    auto started = std::chrono::steady_clock::now();
    run_bounded(s.program(c.program), env, body);
    micros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                         .count());
  }
  std::sort(micros.begin(), micros.end());
  return std::chrono::microseconds(micros[2]);
}

class Fault : public testing::TestWithParam<int> {};

TEST_P(Fault, KilledWritersLeaveOldOrNewContentAndTheNextRequestWorks) {
  fault_case c = fault_cases()[static_cast<size_t>(GetParam())];
  site s({c.program});
  if (c.program == "chat" || c.program == "sprokel") {
    // Start from a full ring, so that every kill lands on a slot being replaced.
    for (int round = 0; round < 20; ++round) {
      std::string body = board_body(round);
      environment env = post_env(s, c.program.c_str(), body);
      ASSERT_TRUE(is_complete_response(run_bounded(s.program(c.program), env, body)));
    }
  }
  auto typical = typical_duration(s, c);
  std::mt19937 random(12345u + static_cast<unsigned>(GetParam()));
  std::uniform_int_distribution<long> moment(0, typical.count() * 5 / 4);
  int killed = 0;
  for (int round = 0; round < kills_per_program(); ++round) {
    std::string body = c.body(round);
    environment env = c.request_env(s, round);
    for (auto& [name, value] : env) {
      if (name == "CONTENT_LENGTH") value = std::to_string(body.size());
    }
    if (run_killed_after(s.program(c.program), env, body, std::chrono::microseconds(moment(random)))) ++killed;
    c.check(s, round);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  // After all that, a request goes through and leaves its data whole.
  std::string body = c.body(999999);
  environment env = c.request_env(s, 999999);
  for (auto& [name, value] : env) {
    if (name == "CONTENT_LENGTH") value = std::to_string(body.size());
  }
  outcome next = run_bounded(s.program(c.program), env, body);
  EXPECT_TRUE(is_complete_response(next)) << c.program;
  EXPECT_FALSE(is_error_page(next.bytes)) << c.program << ": " << from_sjis(next.bytes);
  c.check(s, 999999);
  size_t leftovers = 0;
  for (const auto& file : files_below(s.inst.dir())) {
    // A kill between writing a temporary file and renaming it leaves the temporary file behind.
    if (file.find("tmp") != std::string::npos || file.find('~') != std::string::npos) {
      if (leftovers++ == 0) std::printf("[ figures  ] for example %s\n", file.c_str());
    }
  }
  std::printf("[ figures  ] %s: %d runs, %d killed mid-run (typical run %ld us), %zu temporary files left\n",
              c.program.c_str(), kills_per_program(), killed, static_cast<long>(typical.count()), leftovers);
  EXPECT_GT(killed, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, Fault, testing::Range(0, static_cast<int>(fault_cases().size())),
                         [](const testing::TestParamInfo<int>& info) {
                           return fault_cases()[static_cast<size_t>(info.param)].program;
                         });

}  // namespace

// Programs killed with SIGKILL at random moments while writing: every file stays old or new, every database sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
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

// The share of runs that must be ended by their kill mid-request, so that a slow machine cannot make
// the test pass with hardly a kill in the middle of a request. Usually half or more are; the fastest
// programs as FastCGI responders about a quarter (a measured run there includes the responder's own
// start and end), and under a heavy load as few as a tenth: the runs then go on, up to three times
// as many, until that many kills have landed mid-request.
constexpr double required_killed_share = 0.15;
constexpr int most_runs_per_kill_run = 3;

// One writing request, and the check of what it may leave behind after each kill (`round` counts
// requests). The next request after each kill goes through unhindered; `check` is made after it.
struct fault_case {
  std::string program;
  std::function<environment(const site&, int round)> request_env;
  std::function<std::string(int round)> body;
  std::function<void(const site&, int round)> check;
  // A request that takes the lock and repairs what the kill left, without storing anything of its
  // own, made before the next writing request (empty: none).
  std::function<outcome(const site&)> repairing_reader = {};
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

// No mixed board: newest first, as the counter orders the slots, each post is older than the one
// before it (a slot installed without its counter would show the newest post last).
void expect_board_in_order(const site& s) {
  std::string counter_text = read_file(s.inst.dir() / "chatdata" / "chat.dat");
  int counter = std::atoi(counter_text.c_str());
  std::vector<int> slots;
  for (int slot = counter; slot >= 1; --slot) slots.push_back(slot);
  for (int slot = 20; slot > counter; --slot) slots.push_back(slot);
  long newer = -1;
  int newer_slot = 0;
  const std::regex post_round(R"(fault-(\d+))");
  for (int slot : slots) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d.dat", slot);
    fs::path file = s.inst.dir() / "chatdata" / name;
    if (!fs::exists(file)) continue;
    std::string text = read_file(file);
    std::smatch found;
    if (!std::regex_search(text, found, post_round)) continue;
    long round = std::stol(found[1]);
    EXPECT_TRUE(newer < 0 || round < newer) << "a mixed board: slot " << slot << " holds post " << round
                                             << ", newer than post " << newer << " in slot " << newer_slot
                                             << " before it (counter " << counter << ")";
    newer = round;
    newer_slot = slot;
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
  cases.push_back({"chat", body_env("chat"), board_body, [](const site& s, int) {
                     expect_whole_board(s);
                     expect_board_in_order(s);
                   }});
  cases.push_back({"sprokel", body_env("sprokel"), board_body,
                   [](const site& s, int) {
                     expect_whole_board(s);
                     expect_board_in_order(s);
                     expect_whole_static_page(s.document_root / "chat.htm");
                   },
                   [](const site& s) {
                     // A visit that posts nothing takes the lock too: it finds the page out of date
                     // (or the board half-posted) and writes it again.
                     outcome visit = run_bounded(s.program("sprokel"), post_env(s, "sprokel", ""), "");
                     expect_board_in_order(s);
                     return visit;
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

// The request of `round`, with its CONTENT_LENGTH set from its body.
std::pair<environment, std::string> request_of(const site& s, const fault_case& c, int round) {
  std::string body = c.body(round);
  environment env = c.request_env(s, round);
  for (auto& [name, value] : env) {
    if (name == "CONTENT_LENGTH") value = std::to_string(body.size());
  }
  return {env, body};
}

// How long an unhindered request of this kind takes now, from the latest runs made between the
// kills: the kills then land across the whole run whatever the load does meanwhile.
struct typical_duration {
  std::deque<long> recent;
  void add(std::chrono::steady_clock::duration took) {
    recent.push_back(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    if (recent.size() > 9) recent.pop_front();
  }
  std::chrono::microseconds median() const {
    std::vector<long> sorted(recent.begin(), recent.end());
    std::sort(sorted.begin(), sorted.end());
    return std::chrono::microseconds(sorted[sorted.size() / 2]);
  }
};

class Fault : public testing::TestWithParam<int> {};

TEST_P(Fault, KilledWritersLeaveOldOrNewContentAndTheNextRequestWorks) {
  fault_case c = fault_cases()[static_cast<size_t>(GetParam())];
  site s({c.program});
  int round = 0;  // every request's own, so that the boards' posts are numbered oldest first
  if (c.program == "chat" || c.program == "sprokel") {
    // Start from a full ring, so that every kill lands on a slot being replaced.
    for (; round < 20; ++round) {
      std::string body = board_body(round);
      environment env = post_env(s, c.program.c_str(), body);
      ASSERT_TRUE(is_complete_response(run_bounded(s.program(c.program), env, body)));
    }
  }
  // The next request, unhindered: it must go through and leave the data whole, whatever the kill left.
  typical_duration typical;
  auto unhindered = [&](const char* after) {
    if (c.repairing_reader) {
      outcome visit = c.repairing_reader(s);
      EXPECT_TRUE(is_complete_response(visit)) << c.program << " " << after;
    }
    auto [env, body] = request_of(s, c, round++);
    auto started = std::chrono::steady_clock::now();
    outcome next = run_bounded(s.program(c.program), env, body);
    typical.add(std::chrono::steady_clock::now() - started);
    EXPECT_TRUE(is_complete_response(next)) << c.program << " " << after;
    EXPECT_FALSE(is_error_page(next.bytes)) << c.program << " " << after << ": " << from_sjis(next.bytes);
    c.check(s, round);
  };
  for (int k = 0; k < 5; ++k) unhindered("at the start");
  std::mt19937 random(12345u + static_cast<unsigned>(GetParam()));
  int killed = 0;
  const int required_killed = static_cast<int>(kills_per_program() * required_killed_share);
  int runs = 0;
  for (; runs < kills_per_program() || (killed < required_killed && runs < kills_per_program() * most_runs_per_kill_run);
       ++runs) {
    auto [env, body] = request_of(s, c, round++);
    std::uniform_int_distribution<long> moment(0, typical.median().count() * 5 / 4);
    if (run_killed_after(s.program(c.program), env, body, std::chrono::microseconds(moment(random)))) ++killed;
    unhindered("after a kill");
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  size_t leftovers = 0;
  for (const auto& file : files_below(s.inst.dir())) {
    // A kill between writing a temporary file and renaming it leaves the temporary file behind.
    if (file.find("tmp") != std::string::npos || file.find('~') != std::string::npos) {
      if (leftovers++ == 0) std::printf("[ figures  ] for example %s\n", file.c_str());
    }
  }
  std::printf("[ figures  ] %s: %d runs, %d killed mid-request (typical run %ld us at the end), %zu temporary "
              "files left\n",
              c.program.c_str(), runs, killed, static_cast<long>(typical.median().count()), leftovers);
  EXPECT_GE(killed, required_killed)
      << "too few kills landed in the middle of a request";
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, Fault, testing::Range(0, static_cast<int>(fault_cases().size())),
                         [](const testing::TestParamInfo<int>& info) {
                           return fault_cases()[static_cast<size_t>(info.param)].program;
                         });

}  // namespace

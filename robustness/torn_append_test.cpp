// Appends cut in the middle of their write, by a kill or by a failing undo: the next append leaves whole records only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <regex>

#include "cgi_runner.h"
#include "file_writers.h"

using namespace robustness;
using testing_cgi::from_sjis;
using testing_cgi::read_file;
using testing_cgi::write_file;

namespace {

// One appending program with records of one size: its file, the request of `round`, and the tail
// of that round's record after its date (the log) or before it (the feedback).
struct append_case {
  std::string label;
  std::string program;
  std::string file;
  size_t record_padding;  // bytes of the record's one long field
  std::string marker(int round) const { return "r" + std::to_string(round) + "-" + std::string(record_padding, 'x') + "-"; }
  environment env(const site& s, int round, const std::string& body) const {
    if (program == "log") return cgi_environment(s.program("log"), "GET", "", s.document_root, {{"HTTP_USER_AGENT", marker(round)}, {"CONTENT_LENGTH", "0"}});
    return cgi_environment(s.program(program), "POST", "", s.document_root,
                           {{"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                            {"CONTENT_LENGTH", std::to_string(body.size())}});
  }
  std::string body(int round) const {
    return program == "log" ? std::string() : "name=n&address=a%40b&kansou=" + marker(round);
  }
  // Whether `line` (without its CR LF) is the whole record of some round.
  bool is_record(const std::string& line) const {
    static const std::regex date(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)");
    std::string padding = std::string(record_padding, 'x') + "-";
    if (program == "log") {
      std::string head = line.substr(0, std::min<size_t>(line.size(), 19));
      std::string rest = line.size() > 19 ? line.substr(19) : "";
      return std::regex_match(head, date) && rest.starts_with(",127.0.0.1,,r") && rest.ends_with(padding);
    }
    if (line.size() < 20 || !std::regex_match(line.substr(line.size() - 19), date)) return false;
    std::string rest = line.substr(0, line.size() - 20);
    return rest.starts_with("n,a@b,r") && rest.ends_with(padding) && line[line.size() - 20] == ',';
  }
};

const file_writer& writer_of(const append_case& c) {
  return file_writer_named(c.program);
}

// The file is `prefill` and then whole records of this case only, with nothing torn at its end.
void expect_whole_records_after(const append_case& c, const std::string& text, const std::string& prefill,
                                size_t at_least) {
  ASSERT_TRUE(text.starts_with(prefill)) << c.file << " lost its old records";
  std::string added = text.substr(prefill.size());
  ASSERT_TRUE(added.empty() || added.ends_with("\r\n")) << c.file << " ends in a torn record: ..."
                                                        << added.substr(added.size() - std::min<size_t>(added.size(), 80));
  size_t records = 0;
  for (size_t start = 0; start < added.size();) {
    size_t end = added.find("\r\n", start);
    std::string line = added.substr(start, end - start);
    ASSERT_TRUE(c.is_record(line)) << c.file << " holds a torn record: " << line.substr(0, 80) << "... ("
                                   << line.size() << " bytes)";
    ++records;
    start = end + 2;
  }
  EXPECT_GE(records, at_least);
}

std::vector<append_case> append_cases() {
  return {{"log, short records", "log", "log.txt", 20},
          {"log, 100 KB records", "log", "log.txt", 100000},
          {"kansou, short records", "kansou", "kansou.txt", 20},
          {"kansou, 500 KB records", "kansou", "kansou.txt", 500000}};
}

int kills_per_case() {
  const char* text = std::getenv("ROBUSTNESS_TORN_KILLS");
  return text ? std::atoi(text) : 150;
}

// Killed at random moments of its run, with the file's end a few bytes before a page boundary so
// that the write spans it; after each kill the next request leaves whole records only.
TEST(TornAppend, AKillMidWriteIsCutByTheNextAppend) {
  std::mt19937 random(4096u);
  for (const append_case& c : append_cases()) {
    SCOPED_TRACE(c.label);
    site s({c.program});
    fs::path file = s.inst.dir() / c.file;
    std::deque<long> recent;  // microseconds of the latest unhindered runs
    int round = 0, killed = 0, torn = 0;
    auto unhindered = [&](const std::string& prefill, size_t at_least) {
      std::string body = c.body(round);
      environment env = c.env(s, round, body);
      ++round;
      auto started = std::chrono::steady_clock::now();
      outcome next = run_bounded(s.program(c.program), env, body);
      recent.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
      if (recent.size() > 9) recent.pop_front();
      ASSERT_TRUE(is_whole_answer(next) && !is_error_page(next.bytes)) << from_sjis(next.bytes.substr(0, 400));
      expect_whole_records_after(c, read_file(file), prefill, at_least);
      EXPECT_FALSE(fs::exists(s.inst.dir() / ("." + c.file + ".tmp"))) << "the append's note is left";
    };
    write_file(file, "");
    for (int k = 0; k < 5; ++k) unhindered("", 1);
    for (int run = 0; run < kills_per_case() && !HasFailure(); ++run) {
      // Old whole records up to 1 to 64 bytes before a page boundary.
      size_t pages = 1 + static_cast<size_t>(run % 3);
      size_t before_boundary = 1 + random() % 64;
      std::string prefill = writer_of(c).whole_records(4096 * pages - before_boundary);
      write_file(file, prefill);
      std::vector<long> sorted(recent.begin(), recent.end());
      std::sort(sorted.begin(), sorted.end());
      std::uniform_int_distribution<long> moment(0, sorted[sorted.size() / 2] * 5 / 4);
      std::string body = c.body(round);
      environment env = c.env(s, round, body);
      ++round;
      if (run_killed_after(s.program(c.program), env, body, std::chrono::microseconds(moment(random)))) ++killed;
      std::string left = read_file(file);
      if (!left.ends_with("\r\n")) ++torn;
      unhindered(prefill, 1);
    }
    std::printf("[ figures  ] %s: %d runs, %d killed mid-request, %d left a torn record for the next to cut\n",
                c.label.c_str(), kills_per_case(), killed, torn);
    EXPECT_GE(killed, kills_per_case() / 4) << "too few kills landed in the middle of a request";
  }
}

// A write cut short by the size limit whose undo then fails (ftruncate gives EIO): the request ends
// with the error page, the torn record stays for the next append, and that one cuts it.
TEST(TornAppend, AnUndoThatFailsEndsWithTheErrorPageAndTheNextAppendCutsTheRecord) {
  for (const append_case& c : append_cases()) {
    if (c.record_padding > 200000) continue;  // a record of the size the limit cuts is enough
    SCOPED_TRACE(c.label);
    site s({c.program});
    fs::path file = s.inst.dir() / c.file;
    std::string prefill = writer_of(c).whole_records(4096 - 5);
    write_file(file, prefill);
    testing_cgi::request req;
    req.body = c.body(1);
    req.env = c.env(s, 1, req.body);
    req.launch.file_size_limit = prefill.size() + 10;  // the record's write stops 10 bytes in
    req.launch.wrapper = {testing_cgi::installed_tool("strace").string(), "-f", "-o", "/dev/null", "-E",
                          "ASAN_OPTIONS=detect_leaks=0", "-e", "inject=ftruncate:error=EIO"};
    outcome cut = testing_cgi::run(s.program(c.program), req);
    EXPECT_TRUE(is_error_page(cut.bytes)) << from_sjis(cut.bytes.substr(0, 400));
    EXPECT_NE(from_sjis(cut.bytes).find("could not be taken back"), std::string::npos) << from_sjis(cut.bytes);
    EXPECT_EQ(read_file(file).size(), prefill.size() + 10) << "the torn record is where the failed undo left it";

    std::string body = c.body(2);
    outcome next = run_bounded(s.program(c.program), c.env(s, 2, body), body);
    ASSERT_TRUE(is_whole_answer(next) && !is_error_page(next.bytes)) << from_sjis(next.bytes.substr(0, 400));
    std::string text = read_file(file);
    expect_whole_records_after(c, text, prefill, 1);
    EXPECT_NE(text.find(c.marker(2)), std::string::npos);
    EXPECT_EQ(text.find(c.marker(1)), std::string::npos) << "the record never stored is cut";
    EXPECT_FALSE(fs::exists(s.inst.dir() / ("." + c.file + ".tmp")));
  }
}

}  // namespace

// Many concurrent clients against the writers, run as CGI processes; then every answered request is accounted for.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "cgi_runner.h"

using namespace robustness;
using testing_cgi::form_encode;
using testing_cgi::from_sjis;
using testing_cgi::read_file;

namespace {

double load_seconds() {
  const char* text = std::getenv("ROBUSTNESS_LOAD_SECONDS");
  return text ? std::atof(text) : 3.0;
}

int load_clients() {
  const char* text = std::getenv("ROBUSTNESS_LOAD_CLIENTS");
  return text ? std::atoi(text) : 12;
}

// What the clients did: requests made, those answered with a whole page, and the answers that were not.
struct tally {
  std::atomic<long> made{0};
  std::atomic<long> answered{0};
  std::mutex lock;
  std::vector<std::string> failures;
  std::vector<std::string> accepted;  // the unique text of every answered writing request

  void accept(const std::string& marker) {
    std::lock_guard guard(lock);
    accepted.push_back(marker);
  }
  void fail(const std::string& what) {
    std::lock_guard guard(lock);
    if (failures.size() < 5) failures.push_back(what);
  }
  // Counts one request of `request()`, which returns the marker of what it stored ("" when it only
  // read) or throws a description of a bad answer.
  template <typename Request>
  void make(Request request) {
    ++made;
    try {
      std::string marker = request();
      ++answered;
      if (!marker.empty()) accept(marker);
    } catch (const std::string& failure) {
      fail(failure);
    }
  }
};

// Runs `request(client, sequence)` from every client until the time is up. The request returns the
// marker of what it stored ("" when it only read) or throws a description of a bad answer.
template <typename Request>
void run_clients(tally& t, Request request) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(load_seconds());
  std::vector<std::thread> clients;
  for (int c = 0; c < load_clients(); ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) t.make([&] { return request(c, i); });
    });
  }
  for (auto& client : clients) client.join();
  std::printf("[ figures  ] %ld requests made, %ld answered with a page, %zu writes to account for\n",
              t.made.load(), t.answered.load(), t.accepted.size());
}

// An answer that is a whole page of the program's own, not its error page.
void require_page(const outcome& answer, const std::string& what) {
  if (!is_complete_response(answer)) throw what + ": no complete response: " + answer.bytes.substr(0, 200);
  if (is_error_page(answer.bytes)) throw what + ": error page: " + from_sjis(answer.bytes);
}

void expect_no_failures(const tally& t) {
  EXPECT_TRUE(t.failures.empty()) << t.failures.front();
  EXPECT_EQ(t.answered.load(), t.made.load());
  EXPECT_GT(t.answered.load(), 0);
}

std::string marker_of(const char* program, int client, int sequence) {
  return std::string(program) + "-" + std::to_string(client) + "-" + std::to_string(sequence);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(Load, CountersCountEveryVisit) {
  for (const char* program : {"numbrel", "counter"}) {
    site s({program});
    tally t;
    run_clients(t, [&](int client, int) -> std::string {
      // Most clients count; a few read the other positions meanwhile.
      std::string position = client % 4 == 3 ? std::to_string(2 + client % 5) : "1";
      outcome answer = s.get(program, "c=load&p=" + position);
      require_page(answer, program);
      if (!answer.bytes.starts_with("Status: 200 OK\r\nContent-type: image/gif\r\n\r\nGIF")) throw std::string("not a GIF");
      return position == "1" ? "count" : "";
    });
    expect_no_failures(t);
    EXPECT_EQ(read_file(s.inst.dir() / "load.txt"), testing_cgi::sjis(
                  std::string(6 - std::min<size_t>(6, std::to_string(t.accepted.size()).size()), '0') +
                  std::to_string(t.accepted.size()) + "\r\n"))
        << program;
  }
}

// Every slot of the ring holds one whole post of ours, twenty different ones.
void expect_whole_ring(const site& s, const std::set<std::string>& accepted, long posts) {
  std::string counter = read_file(s.inst.dir() / "chatdata" / "chat.dat");
  EXPECT_EQ(counter, " " + std::to_string(posts % 20 == 0 ? 20 : posts % 20) + "\r\n");
  std::set<std::string> seen;
  for (int slot = 1; slot <= 20; ++slot) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d.dat", slot);
    std::vector<std::string> lines = lines_of(from_sjis(read_file(s.inst.dir() / "chatdata" / name)));
    ASSERT_EQ(lines.size(), 2u) << name;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[1], m, std::regex("(chat|sprokel)-[0-9]+-[0-9]+"))) << lines[1];
    EXPECT_TRUE(accepted.count(m.str())) << m.str() << " in " << name << " of " << accepted.size() << ": " << lines[1];
    seen.insert(m.str());
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Load, FileBoardsKeepEveryPostWhole) {
  for (const char* program : {"chat", "sprokel"}) {
    site s({program});
    tally t;
    run_clients(t, [&](int client, int sequence) -> std::string {
      std::string marker = marker_of(program, client, sequence);
      outcome answer = s.post(program, "name=n" + std::to_string(client) + "&address=a%40b&kakikomi=" + marker +
                                           "&color=" + std::to_string(sequence % 9));
      require_page(answer, program);
      // chat answers with the board after the post: its own post is on it.
      if (std::string(program) == "chat" && answer.bytes.find(marker + "<") == std::string::npos &&
          answer.bytes.find(marker + "\r\n") == std::string::npos) {
        throw "the answer to " + marker + " does not show it";
      }
      return marker;
    });
    expect_no_failures(t);
    std::set<std::string> accepted(t.accepted.begin(), t.accepted.end());
    ASSERT_GE(accepted.size(), 20u);
    expect_whole_ring(s, accepted, static_cast<long>(t.accepted.size()));
    if (std::string(program) == "sprokel") {
      // The page written last shows the ring as it stands.
      std::string page = from_sjis(read_file(s.document_root / "chat.htm"));
      EXPECT_TRUE(page.ends_with("</BODY></HTML>\r\n"));
      std::string newest = from_sjis(read_file(s.inst.dir() / "chatdata" / [&] {
        char name[16];
        std::snprintf(name, sizeof name, "%08d.dat", std::stoi(read_file(s.inst.dir() / "chatdata" / "chat.dat")));
        return std::string(name);
      }()));
      EXPECT_NE(page.find(newest), std::string::npos);
    }
  }
}

TEST(Load, DatabaseBoardsStoreEveryPostOnce) {
  for (const char* program : {"parlen", "parlemo"}) {
    site s({program});
    tally t;
    run_clients(t, [&](int client, int sequence) -> std::string {
      std::string marker = marker_of(program, client, sequence);
      outcome answer = s.post(program, "name=n&address=a%40b&kakikomi=" + marker + "&color=2");
      require_page(answer, program);
      return marker;
    });
    expect_no_failures(t);
    fs::path db = s.inst.dir() / "chat.mdb";
    // The text is stored in its colour's FONT tag.
    std::multiset<std::string> stored;
    for (const auto& text : query_database(db, "SELECT kakikomi FROM CHAT ORDER BY id")) {
      std::smatch m;
      if (std::regex_match(text, m, std::regex("<FONT COLOR=#ffff00>(.*)</FONT>"))) stored.insert(m.str(1));
      else stored.insert(text);
    }
    EXPECT_EQ(stored, std::multiset<std::string>(t.accepted.begin(), t.accepted.end())) << program;
    EXPECT_EQ(query_database(db, "SELECT count(DISTINCT id) FROM CHAT"),
              std::vector<std::string>{std::to_string(t.accepted.size())});
    EXPECT_EQ(query_database(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    if (std::string(program) == "parlemo") {
      EXPECT_TRUE(from_sjis(read_file(s.document_root / "parlen.htm")).ends_with("</BODY></HTML>\r\n"));
    }
  }
}

TEST(Load, TheFileLoggerWritesOneWholeLinePerHit) {
  site s({"log"});
  tally t;
  run_clients(t, [&](int client, int sequence) -> std::string {
    std::string marker = marker_of("log", client, sequence);
    outcome answer = s.get("log", "", {{"HTTP_USER_AGENT", marker}, {"REMOTE_HOST", "host"}});
    require_page(answer, "log");
    return marker;
  });
  expect_no_failures(t);
  std::vector<std::string> lines = lines_of(read_file(s.inst.dir() / "log.txt"));
  const std::regex line_form(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d,127\.0\.0\.1,host,(log-\d+-\d+))");
  std::multiset<std::string> logged;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
    logged.insert(m.str(1));
  }
  EXPECT_EQ(logged, std::multiset<std::string>(t.accepted.begin(), t.accepted.end()));
}

TEST(Load, TheDatabaseLoggerAddsOneRecordPerHit) {
  site s({"vistrel"});
  tally t;
  run_clients(t, [&](int client, int sequence) -> std::string {
    std::string marker = marker_of("vistrel", client, sequence);
    outcome answer = s.get("vistrel", "", {{"HTTP_USER_AGENT", marker}});
    require_page(answer, "vistrel");
    return marker;
  });
  expect_no_failures(t);
  std::vector<std::string> stored = query_database(s.inst.dir() / "log.mdb", "SELECT CGI_UserAgent FROM log");
  EXPECT_EQ(std::multiset<std::string>(stored.begin(), stored.end()),
            std::multiset<std::string>(t.accepted.begin(), t.accepted.end()));
  EXPECT_EQ(query_database(s.inst.dir() / "log.mdb", "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST(Load, FeedbackReceiversKeepEveryRecord) {
  for (const char* program : {"kansou", "opinex"}) {
    site s({program});
    tally t;
    run_clients(t, [&](int client, int sequence) -> std::string {
      std::string marker = marker_of(program, client, sequence);
      outcome answer = s.post(program, "name=n&address=a%40b&kansou=" + marker);
      require_page(answer, program);
      if (answer.bytes.find(testing_cgi::sjis("今後の参考にさせて頂きます。")) == std::string::npos) {
        throw "no thanks for " + marker;
      }
      return marker;
    });
    expect_no_failures(t);
    std::multiset<std::string> stored;
    if (std::string(program) == "kansou") {
      const std::regex record_form(R"(n,a@b,(kansou-\d+-\d+),\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)");
      for (const auto& line : lines_of(read_file(s.inst.dir() / "kansou.txt"))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, record_form)) << line;
        stored.insert(m.str(1));
      }
    } else {
      for (const auto& text : query_database(s.inst.dir() / "kansou.mdb", "SELECT kansou FROM KANSOU")) {
        stored.insert(text);
      }
      EXPECT_EQ(query_database(s.inst.dir() / "kansou.mdb", "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
    EXPECT_EQ(stored, std::multiset<std::string>(t.accepted.begin(), t.accepted.end())) << program;
  }
}

TEST(Load, CalendarSavesLeaveEachDayWholeAndReadersSeeWholeNotes) {
  for (const char* program : {"calendar", "tovask"}) {
    site s({program});
    tally t;
    std::mutex lock;
    std::map<std::string, std::string> last_of_day;  // a day is saved by one client only, in order
    run_clients(t, [&](int client, int sequence) -> std::string {
      char key[16];
      std::snprintf(key, sizeof key, "202607%02d.dat", client % 28 + 1);
      if (sequence % 3 == 2) {
        // A reader of the month while others write: every note on it is whole.
        outcome page = s.get(program, "month=202607");
        require_page(page, program);
        std::string text = from_sjis(page.bytes);
        for (size_t at = text.find("note-"); at != std::string::npos; at = text.find("note-", at + 1)) {
          if (text.compare(at, 4 + 40, "note-" + std::string(39, '=')) != 0 &&
              text.find("-end", at) == std::string::npos) {
            throw std::string("a partial note on the month page");
          }
        }
        return "";
      }
      std::string note = "note-" + std::string(39, '=') + marker_of(program, client, sequence) + "-end";
      outcome saved = s.post(program, "S1=" + form_encode(note) + "&hidden=" + key + "&B1=x");
      require_page(saved, program);
      std::lock_guard guard(lock);
      if (client < 28) last_of_day[key] = note;
      return note;
    });
    expect_no_failures(t);
    for (const auto& [key, note] : last_of_day) {
      std::string stored;
      if (std::string(program) == "calendar") {
        stored = from_sjis(read_file(s.inst.dir() / "caldata" / key));
      } else {
        auto rows = query_database(s.inst.dir() / "calendar.mdb", "SELECT caldata FROM calendar WHERE Date = '" +
                                                                       key + "'");
        ASSERT_EQ(rows.size(), 1u) << key;
        stored = rows[0];
      }
      EXPECT_EQ(stored, note) << program << " " << key;
    }
  }
}

// Every client makes one request at the same moment (they all wait for the last one to be ready).
template <typename Request>
void run_clients_at_once(tally& t, int clients, Request request) {
  std::latch ready(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      ready.arrive_and_wait();
      t.make([&] { return request(c); });
    });
  }
  for (auto& thread : threads) thread.join();
}

// The first saves of a day that has no note yet, all at once: each is answered with the month page, and
// the day holds exactly one note afterwards, one of the posted ones, whole (the last save wins).
TEST(Load, ConcurrentFirstSavesOfANewDayAllSucceedAndLeaveOneNote) {
  const int clients = std::max(load_clients(), 16);
  const int rounds = 4;
  for (const char* program : {"tovask", "calendar"}) {
    site s({program});
    long saves = 0;
    for (int round = 0; round < rounds; ++round) {
      std::string key = "202612" + std::to_string(24 + round) + ".dat";
      SCOPED_TRACE(std::string(program) + " " + key);
      tally t;
      const std::string month_title = testing_cgi::sjis("<TITLE>2026年12月</TITLE>");
      run_clients_at_once(t, clients, [&](int client) -> std::string {
        std::string note = "first-save-" + std::to_string(client) + "-" + std::string(200, 'n') + "-end";
        outcome saved = s.post(program, "S1=" + form_encode(note) + "&hidden=" + key + "&B1=x");
        require_page(saved, program);
        if (saved.bytes.find(month_title) == std::string::npos) throw std::string("not the month page");
        return note;
      });
      expect_no_failures(t);
      saves += t.made.load();
      std::set<std::string> posted(t.accepted.begin(), t.accepted.end());
      std::vector<std::string> stored;
      if (std::string(program) == "calendar") {
        stored.push_back(from_sjis(read_file(s.inst.dir() / "caldata" / key)));
      } else {
        stored = query_database(s.inst.dir() / "calendar.mdb",
                                "SELECT caldata FROM calendar WHERE Date = '" + key + "'");
      }
      ASSERT_EQ(stored.size(), 1u) << "notes stored for the day";
      EXPECT_TRUE(posted.count(stored[0])) << "not one of the posted notes: " << stored[0];
    }
    std::printf("[ figures  ] %s: %d rounds of %d first saves of one day at once, %ld saves\n", program, rounds,
                clients, saves);
  }
}

}  // namespace

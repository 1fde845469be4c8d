// A removal through the owner's page killed with SIGKILL at each of its system calls in turn: both boards stay whole, the removal is all there or not at all, and the next request finishes it.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <unistd.h>

#include "cgi_runner.h"
#include "site_fixture.h"

using namespace robustness;
using testing_cgi::form_encode;
using testing_cgi::from_sjis;

namespace {

std::string board_body(const std::string& text) {
  return "name=N&address=a%40b&kakikomi=" + form_encode(text) + "&color=1&B1=" + form_encode("送信");
}

const environment owner = {{"REMOTE_USER", "owner"}, {"HTTP_HOST", "127.0.0.1"}, {"HTTP_ORIGIN", "http://127.0.0.1"}};

std::vector<std::string> strace_command(std::vector<std::string> options) {
  std::vector<std::string> command = {testing_cgi::installed_tool("strace").string(), "-f", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  command.insert(command.end(), options.begin(), options.end());
  return command;
}

// The release build tries every call. The sanitizer build, whose runs are slow and whose runtime makes
// calls by the hundred, tries the calls that open, change, flush or lock a file: the moments between
// two of them are the ones a kill can tell apart.
bool is_tried(const std::string& system_call) {
#ifdef QUOREL_SANITIZED_PROGRAMS
  static const std::set<std::string> file_calls = {"openat", "write", "pwrite64", "rename", "renameat", "renameat2",
                                                   "fsync", "fdatasync", "ftruncate", "flock", "fcntl", "unlink",
                                                   "unlinkat"};
  return file_calls.count(system_call) != 0;
#else
  (void)system_call;
  return true;
#endif
}

// The site's two boards as the owner's page sees them.
struct boards_state {
  std::map<std::string, std::string> slots;  // file name: bytes
  std::string counter;
  std::vector<std::string> records;  // "id|kakikomi"
};

class KeeperKilled : public ::testing::Test {
 protected:
  keeper_site::site_root temporary;
  site s{{"chat", "sprokel", "parlen", "parlemo", "keeper"}, temporary.path / "site"};

  void SetUp() override { testing_cgi::write_file(temporary.path / "conf" / "posting-rules", "# no rules\n"); }

  boards_state state() const {
    boards_state b;
    for (const auto& entry : fs::directory_iterator(s.inst.dir() / "chatdata")) {
      std::string name = entry.path().filename().string();
      if (name == "chat.dat") b.counter = testing_cgi::read_file(entry.path());
      else if (name.ends_with(".dat")) b.slots[name] = testing_cgi::read_file(entry.path());
    }
    b.records = query_database(s.inst.dir() / "chat.mdb", "SELECT id || '|' || kakikomi FROM CHAT ORDER BY id");
    return b;
  }

  std::string removal_body(const std::string& ring_post) const {
    std::string page = s.get("keeper", "", owner).bytes;
    std::smatch choice;
    // The post's block on the page: the choice, name, address, then its text line.
    std::string pattern = "name=slot value=([0-9]+-[0-9]+)> [^\\n]*\\n[^\\n]*\\n[^\\n]*\\n" + ring_post + "</P>";
    EXPECT_TRUE(std::regex_search(page, choice, std::regex(pattern))) << from_sjis(page);
    std::string id = query_database(s.inst.dir() / "chat.mdb", "SELECT max(id) FROM CHAT")[0];
    return "do=remove&slot=" + choice[1].str() + "&id=" + id;
  }

  outcome remove(const std::string& body) const { return s.post("keeper", body, "", owner); }
};

// The board after a removal killed at some moment: the chosen slot and record are there or gone, all
// the rest as before, and the databases sound.
void expect_removed_or_not(const boards_state& before, const boards_state& after, const std::string& ring_text,
                           const std::string& table_text) {
  EXPECT_EQ(after.counter, before.counter);
  for (const auto& [name, bytes] : before.slots) {
    const std::string& now = after.slots.at(name);
    if (bytes.find(ring_text) != std::string::npos) EXPECT_TRUE(now == bytes || now.empty()) << name << ": " << now;
    else EXPECT_EQ(now, bytes) << name;
  }
  std::vector<std::string> without;
  for (const auto& record : before.records) {
    if (record.find(table_text) == std::string::npos) without.push_back(record);
  }
  EXPECT_TRUE(after.records == before.records || after.records == without);
}

TEST_F(KeeperKilled, AtEachSystemCallTheRemovalIsWholeOrNoneAndTheNextOneFinishesIt) {
  for (int i = 1; i <= 3; ++i) {
    s.post("chat", board_body("kept ring " + std::to_string(i)));
    s.post("parlen", board_body("kept table " + std::to_string(i)));
  }
  // How many system calls one removal makes.
  s.post("chat", board_body("counted ring"));
  s.post("parlen", board_body("counted table"));
  fs::path summary = fs::temp_directory_path() / ("quorel-keeper-strace-" + std::to_string(::getpid()) + ".txt");
  std::string counted = removal_body("counted ring");
  s.launch.wrapper = strace_command({"-c", "-o", summary.string()});
  ASSERT_NE(from_sjis(remove(counted).bytes).find("2件の投稿を削除しました。"), std::string::npos);
  s.launch.wrapper.clear();
  std::istringstream table(testing_cgi::read_file(summary));
  fs::remove(summary);
  std::vector<std::pair<std::string, int>> counts;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() < 5 || words[0].starts_with("%") || words[0].starts_with("-") || words.back() == "total") continue;
    counts.emplace_back(words.back(), std::stoi(words[3]));
  }
  ASSERT_FALSE(counts.empty());

  int round = 0, runs = 0, killed = 0;
  for (const auto& [name, calls] : counts) {
    if (!is_tried(name)) continue;
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE("killed at " + name + " number " + std::to_string(nth));
      // The posts of this round, as their text lines show them.
      std::string ring_post = "cut ring " + std::to_string(++round), table_post = "cut table " + std::to_string(round);
      std::string ring_text = ">" + ring_post + "<", table_text = ">" + table_post + "<";
      s.post("chat", board_body(ring_post));
      s.post("parlen", board_body(table_post));
      std::string body = removal_body(ring_post);
      boards_state before = state();
      s.launch.wrapper = strace_command({"-o", "/dev/null", "-e", "inject=" + name + ":signal=KILL:when=" + std::to_string(nth)});
      outcome cut = remove(body);
      s.launch.wrapper.clear();
      ++runs;
      if (cut.exit_status == 128 + SIGKILL) ++killed;
      boards_state after = state();
      expect_removed_or_not(before, after, ring_text, table_text);
      EXPECT_EQ(query_database(s.inst.dir() / "chat.mdb", "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
      EXPECT_EQ(query_database(s.inst.dir() / "posting.db", "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
      // The owner sends it again: it goes through, and the static pages show neither post.
      outcome again = remove(body);
      EXPECT_FALSE(is_error_page(again.bytes)) << from_sjis(again.bytes.substr(0, 600));
      boards_state done = state();
      expect_removed_or_not(before, done, ring_text, table_text);
      for (const auto& [file, bytes] : done.slots) EXPECT_EQ(bytes.find(ring_text), std::string::npos) << file;
      for (const auto& record : done.records) EXPECT_EQ(record.find(table_text), std::string::npos);
      s.get("sprokel");
      s.get("parlemo");
      EXPECT_EQ(testing_cgi::read_file(s.document_root / "chat.htm").find(ring_text), std::string::npos);
      EXPECT_EQ(testing_cgi::read_file(s.document_root / "parlen.htm").find(table_text), std::string::npos);
      for (const auto& file : files_below(s.inst.dir())) EXPECT_FALSE(file.ends_with(".tmp")) << file;
      if (HasFailure()) return;
    }
  }
  std::printf("[ figures  ] keeper: %d runs killed at one system call, %d of them ended by the kill\n", runs, killed);
  EXPECT_GT(killed, runs / 2);
  // The records never chosen are all still there.
  std::string records;
  for (const auto& record : state().records) records += record + "\n";
  for (int i = 1; i <= 3; ++i) EXPECT_NE(records.find("kept table " + std::to_string(i) + "<"), std::string::npos);
}

}  // namespace

// Counter names against the whole site in one directory: a name only ever reaches its own count file.
#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

#include "cgi_runner.h"
#include "file_writers.h"

using namespace robustness;
using testing_cgi::read_file;
using testing_cgi::sjis;
using testing_cgi::write_file;

namespace {

// Every file and directory below `dir` with its bytes (files), size and modification and change times:
// a file that was rewritten with the same bytes, or created and removed again, still shows here.
struct entry_state {
  std::string bytes;
  long long size = 0;
  long long modified_ns = 0;
  long long changed_ns = 0;
  bool operator==(const entry_state&) const = default;
};

// The programs themselves (megabytes each, many more in the sanitizer build) are compared by size and
// times only: a write to them would change both times, and reading them for every request is slow.
const long long largest_file_read = 256 << 10;
using tree_state = std::map<std::string, entry_state>;

tree_state state_below(const fs::path& dir) {
  tree_state state;
  auto add = [&](const fs::path& path, const std::string& name) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    entry_state entry;
    entry.size = st.st_size;
    entry.modified_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    entry.changed_ns = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    if (S_ISREG(st.st_mode) && st.st_size <= largest_file_read) entry.bytes = read_file(path);
    state[name] = entry;
  };
  add(dir, ".");
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    add(entry.path(), fs::relative(entry.path(), dir).string());
  }
  return state;
}

// The names that differ between two states (changed, created or removed).
std::set<std::string> changed_entries(const tree_state& before, const tree_state& after) {
  std::set<std::string> changed;
  for (const auto& [name, entry] : before) {
    auto found = after.find(name);
    if (found == after.end() || !(found->second == entry)) changed.insert(name);
  }
  for (const auto& [name, entry] : after) {
    if (!before.count(name)) changed.insert(name);
  }
  return changed;
}

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The whole site as the site lays it out, with data of known content in the files other programs own.
void add_site_data(const site& s) {
  fs::path dir = s.inst.dir();
  write_file(dir / "log.txt", sjis("2026/12/23 09:05:03,192.0.2.1,,visitor\r\n"));
  write_file(dir / "kansou.txt", sjis("名前,a@b,感想です,2026/12/23 09:06:00\r\n"));
  write_file(dir / "counter.txt", "000041\r\n");
  write_file(dir / "caldata" / "20261224.dat", sjis("クリスマス・イブ"));
  write_file(dir / "chatdata" / "00000001.dat", sjis("<HR><SMALL>見出し</SMALL>\r\n本文\r\n"));
  write_file(dir / "chatdata" / "chat.dat", " 1\r\n");
  write_file(s.document_root / "chat.htm", "<HTML></HTML>\r\n");
}

// Every name that could reach a file of the site: the two reserved names in several letter cases, and
// the name and the stem of every entry of the program directory.
std::vector<std::string> hostile_counter_names(const fs::path& dir) {
  std::set<std::string> names = {"log", "kansou", "LOG", "Log", "Kansou", "KANSOU"};
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
    names.insert(entry.path().stem().string());
  }
  return {names.begin(), names.end()};
}

bool is_reserved(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "log" || lower == "kansou";
}

// What a counter shows for a count file holding `bytes` after one more visit.
std::string next_count_file(const std::string* bytes) {
  long long count = bytes ? std::stoll(*bytes) : 0;
  return count_line(count + 1);
}

TEST(CounterNames, NoNameReachesAFileOfAnotherProgram) {
  site s(all_programs());  // the whole site: a program missing from the build fails here, naming it
  add_site_data(s);
  fs::path dir = s.inst.dir();
  std::vector<std::string> names = hostile_counter_names(dir);
  int runs = 0;
  for (const char* program : {"numbrel", "counter"}) {
    // A name the character rule refuses shows the blank glyph: the reference for the reserved names.
    outcome blank = s.get(program, "c=no.such&p=1");
    ASSERT_TRUE(is_complete_response(blank)) << program;
    for (const auto& name : names) {
      for (const char* position : {"1", "4"}) {
        SCOPED_TRACE(std::string(program) + " c=" + name + " p=" + position);
        tree_state before = state_below(dir);
        outcome answer = s.get(program, "c=" + name + "&p=" + position);
        tree_state after = state_below(dir);
        ++runs;
        ASSERT_TRUE(is_complete_response(answer));
        std::set<std::string> changed = changed_entries(before, after);
        if (is_reserved(name) || name.find('.') != std::string::npos) {
          EXPECT_EQ(answer.bytes, blank.bytes) << "not the blank glyph";
          EXPECT_TRUE(changed.empty()) << "touched: " << joined(changed);
          continue;
        }
        std::string own = name + ".txt";
        if (std::string(position) == "4") {
          // Reading a count creates nothing and changes nothing, not even a lock file.
          EXPECT_TRUE(changed.empty()) << "touched: " << joined(changed);
          continue;
        }
        changed.erase(own);
        changed.erase(".");  // the directory changes when the count file is created
        EXPECT_TRUE(changed.empty()) << "touched besides " << own << ": " << joined(changed);
        ASSERT_TRUE(after.count(own)) << own << " was not written";
        auto old = before.find(own);
        EXPECT_EQ(after.at(own).bytes, next_count_file(old == before.end() ? nullptr : &old->second.bytes));
      }
    }
  }
  // The other programs' data as it was put there.
  EXPECT_EQ(read_file(dir / "log.txt"), sjis("2026/12/23 09:05:03,192.0.2.1,,visitor\r\n"));
  EXPECT_EQ(read_file(dir / "kansou.txt"), sjis("名前,a@b,感想です,2026/12/23 09:06:00\r\n"));
  std::printf("[ figures  ] %d counter requests, %zu names, %zu files in the installation\n", runs, names.size(),
              files_below(dir).size());
}

}  // namespace

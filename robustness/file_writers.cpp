// The file writers of the fault tests: their requests, their fixtures and the old-or-new rule for each file.
#include "file_writers.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

using testing_cgi::write_file;

namespace robustness {

namespace {

const std::string page_foot = "</BODY></HTML>\r\n";

bool ends_with_page_foot(const std::string& text) {
  return text.ends_with(page_foot);
}

std::string base_name(const std::string& path) {
  return fs::path(path).filename().string();
}

std::string round_text(int round) {
  return std::to_string(round);
}

// old + exactly one more record matching `record` (a whole line with its CR LF).
written_file appended(const std::string& path, std::regex record) {
  return {path, [record](const std::string* old, const std::string& now) {
            std::string before = old ? *old : std::string();
            if (!now.starts_with(before)) return false;
            std::string added = now.substr(before.size());
            return added.ends_with("\r\n") && added.find("\r\n") == added.size() - 2 &&
                   std::regex_match(added.substr(0, added.size() - 2), record);
          }};
}

// The count file of a counter after one more visit (a missing or empty file counts 0).
written_file counted(const std::string& path) {
  return {path, [](const std::string* old, const std::string& now) {
            long long count = old ? std::atoll(old->c_str()) : 0;
            return now == count_line(count + 1);
          }};
}

written_file holding(const std::string& path, std::string content) {
  return {path, [content](const std::string*, const std::string& now) { return now == content; }};
}

// A whole page (head to foot) that shows `marker`.
written_file page_showing(const std::string& path, std::string marker) {
  return {path, [marker](const std::string*, const std::string& now) {
            return now.starts_with("<HTML>") && ends_with_page_foot(now) && now.find(marker) != std::string::npos;
          }};
}

// The record a lock file keeps of what its page was built from: nothing, or one line of eight
// numbers padded to 128 bytes.
written_file page_source_record(const std::string& path) {
  return {path, [](const std::string*, const std::string& now) {
            return now.empty() || (now.size() == 128 && std::regex_match(now, std::regex(R"(\d+( \d+){7} *\n)")));
          }, false};
}

written_file any_content(const std::string& path) {
  return {path, [](const std::string*, const std::string&) { return true; }, false};
}

const std::string log_record_form = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d,127\.0\.0\.1,,)";
const std::string feedback_date_form = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)";

// Lines of the form `head` + padding + `tail` + CR LF, `bytes` in all (one line takes up what is left).
std::string padded_lines(size_t bytes, const std::string& head, const std::string& tail) {
  std::string lines;
  const size_t usual = 100;
  size_t shortest = head.size() + tail.size() + 2 + 1;
  if (bytes != 0 && bytes < shortest) throw std::logic_error("no whole record is that short");
  while (lines.size() < bytes) {
    size_t left = bytes - lines.size();
    size_t length = left >= usual + shortest ? usual : left;
    lines += head + std::string(length - head.size() - tail.size() - 2, 'p') + tail + "\r\n";
  }
  return lines;
}

// The board's ring: twenty old posts, the counter at 7, so that every post replaces an old slot.
const int board_counter_at_start = 7;

std::string slot_name(int slot) {
  char name[32];
  std::snprintf(name, sizeof name, "chatdata/%08d.dat", slot);
  return name;
}

void prepare_full_ring(const site& s) {
  for (int slot = 1; slot <= 20; ++slot) {
    write_file(s.inst.dir() / slot_name(slot), "<HR><SMALL>old " + std::to_string(slot) +
                                                   "</SMALL>\r\n<FONT COLOR=#000000>old-post</FONT>\r\n");
  }
  write_file(s.inst.dir() / "chatdata" / "chat.dat", " " + std::to_string(board_counter_at_start) + "\r\n");
}

// Long enough that a slot spans two pages of a file system: a short write can cut it.
const std::string post_padding(5000, 'x');

std::string post_marker(int round) {
  return "post-" + round_text(round) + "-";
}

std::string board_body(int round) {
  return "name=n&address=a%40b&kakikomi=" + post_marker(round) + post_padding + "&color=1";
}

int board_counter(const file_contents& files) {
  auto found = files.find("chatdata/chat.dat");
  return found == files.end() ? 0 : std::stoi(found->second);
}

std::vector<written_file> board_writes(const file_contents& before, int round) {
  int next = board_counter(before) % 20 + 1;
  // The heading line, then the text line in colour 1 (compared as strings: the text is long for a regex).
  std::string text_line = "</SMALL>\r\n<FONT COLOR=#000000>" + post_marker(round) + post_padding + "</FONT>\r\n";
  auto is_post = [text_line](const std::string*, const std::string& now) {
    return now.starts_with("<HR><SMALL>") && now.ends_with(text_line) &&
           now.find("\r\n") == now.size() - text_line.size() + std::string("</SMALL>").size();
  };
  return {{slot_name(next), is_post}, holding("chatdata/chat.dat", " " + std::to_string(next) + "\r\n")};
}

// The counter moves on only after its slot holds the new post.
void expect_slot_before_counter(const site&, const file_contents& before, const file_contents& after) {
  if (board_counter(after) == board_counter(before)) return;
  std::string slot = slot_name(board_counter(after));
  EXPECT_NE(after.at(slot), before.count(slot) ? before.at(slot) : std::string())
      << "chat.dat points at " << slot << ", which still holds its old post";
}

// A post killed between its renames left its counter staged: with its slot in place already, the
// next writer installs the counter; with the slot still staged, it removes both temporaries.
file_contents finish_interrupted_post(const file_contents& left) {
  file_contents files = left;
  auto staged = files.find("chatdata/.chat.dat.tmp");
  if (staged == files.end()) return files;
  int slot = std::atoi(staged->second.c_str());
  std::string staged_slot = "chatdata/." + slot_name(slot).substr(std::string("chatdata/").size()) + ".tmp";
  if (slot >= 1 && slot <= 20 && !files.count(staged_slot)) {
    files["chatdata/chat.dat"] = staged->second;
  } else {
    files.erase(staged_slot);
  }
  files.erase(staged);
  return files;
}

const std::string note_day = "20260801.dat";
const std::string note_padding(6000, 'x');  // two pages

std::string note_text(int round) {
  return "note-" + round_text(round) + "-" + note_padding + "-end";
}

std::vector<file_writer> make_file_writers() {
  std::vector<file_writer> writers;
  writers.push_back(
      {"log", "log",
       [](const site& s) { write_file(s.inst.dir() / "log.txt", padded_lines(300, "2026/12/23 09:05:03,192.0.2.1,,", "")); },
       [](const site& s, int round) { return s.get("log", "", {{"HTTP_USER_AGENT", "agent-" + round_text(round)}}); },
       [](const file_contents&, int round) {
         return std::vector<written_file>{appended("log.txt", std::regex(log_record_form + "agent-" + round_text(round)))};
       },
       "log.txt",
       [](size_t bytes) { return padded_lines(bytes, "2026/12/23 09:05:03,192.0.2.1,,", ""); },
       {}});
  writers.push_back(
      {"kansou", "kansou",
       [](const site& s) { write_file(s.inst.dir() / "kansou.txt", padded_lines(300, "n,a@b,", ",2026/12/23 09:06:00")); },
       [](const site& s, int round) { return s.post("kansou", "name=n&address=a%40b&kansou=comment-" + round_text(round)); },
       [](const file_contents&, int round) {
         return std::vector<written_file>{
             appended("kansou.txt", std::regex("n,a@b,comment-" + round_text(round) + "," + feedback_date_form))};
       },
       "kansou.txt",
       [](size_t bytes) { return padded_lines(bytes, "n,a@b,", ",2026/12/23 09:06:00"); },
       {}});
  for (const char* program : {"numbrel", "counter"}) {
    writers.push_back(
        {program, program, [](const site& s) { write_file(s.inst.dir() / "tally.txt", "000099\r\n"); },
         [program](const site& s, int) { return s.get(program, "c=tally&p=1"); },
         [](const file_contents&, int) { return std::vector<written_file>{counted("tally.txt")}; },
         "", {}, {}, true});
  }
  writers.push_back({"chat", "chat", prepare_full_ring,
                     [](const site& s, int round) { return s.post("chat", board_body(round)); }, board_writes, "", {},
                     expect_slot_before_counter, false, finish_interrupted_post});
  writers.push_back({"sprokel", "sprokel",
                     [](const site& s) {
                       prepare_full_ring(s);
                       write_file(s.document_root / "chat.htm", "<HTML>old page" + page_foot);
                     },
                     [](const site& s, int round) { return s.post("sprokel", board_body(round)); },
                     [](const file_contents& before, int round) {
                       std::vector<written_file> writes = board_writes(before, round);
                       writes.push_back(page_showing("htdocs/chat.htm", post_marker(round) + post_padding));
                       return writes;
                     },
                     "", {}, expect_slot_before_counter, false, finish_interrupted_post});
  writers.push_back({"calendar", "calendar",
                     [](const site& s) { write_file(s.inst.dir() / "caldata" / note_day, "old note"); },
                     [](const site& s, int round) {
                       return s.post("calendar", "S1=" + note_text(round) + "&hidden=" + note_day + "&B1=x");
                     },
                     [](const file_contents&, int round) {
                       return std::vector<written_file>{holding("caldata/" + note_day, note_text(round))};
                     },
                     "", {}, {}});
  writers.push_back({"parlemo", "parlemo",
                     [](const site& s) { write_file(s.document_root / "parlen.htm", "<HTML>old page" + page_foot); },
                     [](const site& s, int round) { return s.post("parlemo", board_body(round)); },
                     [](const file_contents&, int round) {
                       return std::vector<written_file>{page_showing("htdocs/parlen.htm", post_marker(round)),
                                                        page_source_record("parlen.lock"), any_content("chat.mdb"), any_content("chat.mdb-wal"),
                                                        any_content("chat.mdb-shm"), any_content("chat.mdb-journal")};
                     },
                     "", {},
                     [](const site& s, const file_contents&, const file_contents&) {
                       EXPECT_EQ(query_database(s.inst.dir() / "chat.mdb", "PRAGMA integrity_check"),
                                 std::vector<std::string>{"ok"});
                     }});
  return writers;
}

const std::string* find(const file_contents& files, const std::string& path) {
  auto found = files.find(path);
  return found == files.end() ? nullptr : &found->second;
}

const written_file* find(const std::vector<written_file>& writes, const std::string& path) {
  for (const auto& file : writes) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::string shown(const std::string* bytes) {
  if (!bytes) return "(no file)";
  std::string text = bytes->size() > 300 ? bytes->substr(0, 150) + " ... " + bytes->substr(bytes->size() - 150) : *bytes;
  return "[" + text + "] (" + std::to_string(bytes->size()) + " bytes)";
}

// Every file that is not written stays as it was; new empty lock files are fine.
void expect_others_unchanged(const std::vector<written_file>& writes, const file_contents& before,
                             const file_contents& after, bool killed) {
  for (const auto& [path, bytes] : after) {
    if (find(writes, path)) continue;
    const std::string* old = find(before, path);
    if (old && *old == bytes) continue;
    if (!old && path.ends_with(".lock") && bytes.empty()) continue;
    if (is_temporary_name(path)) {
      EXPECT_TRUE(killed && is_fixed_temporary_name(path)) << "a temporary file is left: " << path;
      continue;
    }
    ADD_FAILURE() << path << " changed: was " << shown(old) << ", is " << shown(&bytes);
  }
  for (const auto& [path, bytes] : before) {
    if (!after.count(path) && !find(writes, path) && !is_temporary_name(path)) ADD_FAILURE() << path << " vanished";
  }
}

}  // namespace

const std::vector<file_writer>& file_writers() {
  static const std::vector<file_writer> writers = make_file_writers();
  return writers;
}

const file_writer& file_writer_named(const std::string& label) {
  for (const auto& writer : file_writers()) {
    if (writer.label == label) return writer;
  }
  throw std::logic_error("no file writer " + label);
}

std::string count_line(long long count) {
  std::string digits = std::to_string(count);
  return std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits + "\r\n";
}

bool is_whole_answer(const outcome& answer) {
  if (!is_complete_response(answer)) return false;
  if (answer.bytes.starts_with("Status: 200 OK\r\nContent-type: image/gif\r\n\r\nGIF")) return answer.bytes.ends_with(";");
  return ends_with_page_foot(answer.bytes);
}

bool is_temporary_name(const std::string& path) {
  std::string name = base_name(path);
  return name.find("tmp") != std::string::npos || name.find("TMP") != std::string::npos || name.ends_with("~") ||
         name.starts_with(".#");
}

bool is_fixed_temporary_name(const std::string& path) {
  std::string name = base_name(path);
  return name.size() > 5 && name.starts_with(".") && name.ends_with(".tmp") && name.find("tmp") == name.size() - 3;
}

std::vector<std::string> temporary_files(const file_contents& files) {
  std::vector<std::string> temporaries;
  for (const auto& [path, bytes] : files) {
    if (is_temporary_name(path)) temporaries.push_back(path);
  }
  return temporaries;
}

void expect_old_or_new(const site& s, const file_writer& writer, const file_contents& before,
                       const file_contents& after, int round, bool killed) {
  std::vector<written_file> writes = writer.writes(before, round);
  for (const auto& file : writes) {
    const std::string* old = find(before, file.path);
    const std::string* now = find(after, file.path);
    if (!now) {
      EXPECT_TRUE(!old || !file.always_written) << file.path << " vanished";
      continue;
    }
    if (old && *old == *now) continue;
    EXPECT_TRUE(file.is_new(old, *now)) << file.path << " is neither old nor new: was " << shown(old) << ", is "
                                        << shown(now);
  }
  expect_others_unchanged(writes, before, after, killed);
  if (writer.also_expect) writer.also_expect(s, before, after);
}

bool stored_new_content(const file_writer& writer, const file_contents& before, const file_contents& after,
                        int round) {
  for (const auto& file : writer.writes(before, round)) {
    const std::string* now = find(after, file.path);
    if (file.always_written && (!now || !file.is_new(find(before, file.path), *now))) return false;
  }
  return true;
}

void expect_new(const site& s, const file_writer& writer, const file_contents& before, const file_contents& after,
                int round) {
  std::vector<written_file> writes = writer.writes(before, round);
  for (const auto& file : writes) {
    const std::string* old = find(before, file.path);
    const std::string* now = find(after, file.path);
    if (!now) {
      EXPECT_FALSE(file.always_written) << file.path << " was not written";
      continue;
    }
    EXPECT_TRUE(file.is_new(old, *now)) << file.path << " does not hold the new content: was " << shown(old)
                                        << ", is " << shown(now);
  }
  expect_others_unchanged(writes, before, after, false);
  for (const auto& path : temporary_files(after)) ADD_FAILURE() << "a temporary file is left: " << path;
  if (writer.also_expect) writer.also_expect(s, before, after);
}

}  // namespace robustness

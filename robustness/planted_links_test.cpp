// A link to a file elsewhere, a dangling link, a folder or a FIFO planted at each file a writer opens: refused in time, nothing outside read or touched.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "cgi_runner.h"
#include "file_writers.h"

using namespace robustness;
using testing_cgi::form_encode;
using testing_cgi::from_sjis;
using testing_cgi::read_file;
using testing_cgi::write_file;

namespace {

// What the request must answer with something planted at its file.
enum class answer_kind {
  error_page,  // the file cannot be opened
  glyph,       // a counter's image: failures over the count are not shown
  either,      // a file replaced by rename (the rename replaces a link, never what it points at; a
               // folder stays and fails the request), or a temporary the writer may remove first
};

struct planted_case {
  std::string program;
  std::string file;  // relative to the installation
  answer_kind answer;
  std::function<outcome(const site&)> request;
  std::optional<answer_kind> fifo_answer{};  // when a FIFO there is answered otherwise
};

const std::string secret = "OUTSIDE-THE-SITE";

std::string board_post(const std::string& text) {
  return "name=n&address=a%40b&kakikomi=" + text + "&color=1";
}

std::vector<planted_case> planted_cases() {
  auto writer_request = [](const char* label) {
    return [label](const site& s) { return file_writer_named(label).send(s, 1); };
  };
  std::vector<planted_case> cases;
  for (const char* program : {"numbrel", "counter"}) {
    cases.push_back({program, "tally.txt", answer_kind::glyph, writer_request(program)});
    cases.push_back({program, "tally.txt", answer_kind::glyph,
                     [program](const site& s) { return s.get(program, "c=tally&p=2"); }});
  }
  for (const char* file : {"log.txt", ".log.txt.tmp"}) {
    cases.push_back({"log", file, answer_kind::error_page, writer_request("log")});
  }
  for (const char* file : {"kansou.txt", ".kansou.txt.tmp"}) {
    cases.push_back({"kansou", file, answer_kind::error_page, writer_request("kansou")});
  }
  // The ring stands at 7: a post goes to slot 8.
  for (const char* program : {"chat", "sprokel"}) {
    auto post = writer_request(program);
    for (const char* file : {"chatdata/chat.dat", "chatdata/00000003.dat", "chatdata/chat.lock"}) {
      cases.push_back({program, file, answer_kind::error_page, post});
    }
    cases.push_back({program, "chatdata/00000008.dat", answer_kind::either, post});
    for (const char* file : {"chatdata/.chat.dat.tmp", "chatdata/.00000008.dat.tmp"}) {
      cases.push_back({program, file, answer_kind::error_page, post});
    }
  }
  cases.push_back({"chat", "chatdata/00000003.dat", answer_kind::error_page,
                   [](const site& s) { return s.get("chat"); }});
  cases.push_back({"sprokel", "htdocs/chat.htm", answer_kind::either, writer_request("sprokel")});
  cases.push_back({"sprokel", "htdocs/.chat.htm.tmp", answer_kind::either, writer_request("sprokel")});
  cases.push_back({"calendar", "caldata/20260801.dat", answer_kind::either, writer_request("calendar")});
  cases.push_back({"calendar", "caldata/20260801.dat", answer_kind::error_page,
                   [](const site& s) { return s.get("calendar", "date=20260801.dat"); }});
  cases.push_back({"calendar", "caldata/20260801.dat", answer_kind::error_page,
                   [](const site& s) { return s.get("calendar", "month=202608"); }});
  cases.push_back({"calendar", "caldata/.note.tmp", answer_kind::error_page, writer_request("calendar")});
  cases.push_back({"parlemo", "htdocs/parlen.htm", answer_kind::either, writer_request("parlemo")});
  cases.push_back({"parlemo", "htdocs/.parlen.htm.tmp", answer_kind::either, writer_request("parlemo")});
  // The record store's programs, at each database and its write-ahead log.
  struct store_program {
    const char* program;
    const char* database;
    std::function<outcome(const site&)> request;
    bool writes = true;
  };
  const store_program store_programs[] = {
      {"parlemo", "chat.mdb", writer_request("parlemo")},
      {"parlen", "chat.mdb", [](const site& s) { return s.post("parlen", board_post("links")); }},
      {"tovask", "calendar.mdb",
       [](const site& s) { return s.post("tovask", "S1=note&hidden=20260801.dat&B1=x"); }},
      {"vistrel", "log.mdb", [](const site& s) { return s.get("vistrel"); }},
      {"opinex", "kansou.mdb",
       [](const site& s) { return s.post("opinex", "name=n&address=a%40b&kansou=links"); }},
      {"weed", "weed.mdb",
       [](const site& s) { return s.post("weed", "name=Poa*&action=" + form_encode("学名")); }, false},
  };
  for (const auto& store : store_programs) {
    for (std::string suffix : {"", "-wal"}) {
      cases.push_back({store.program, store.database + suffix, answer_kind::error_page, store.request});
    }
    // A search reads nothing from an empty log, so a FIFO in its place changes nothing it shows.
    if (!store.writes) cases.back().fifo_answer = answer_kind::either;
  }
  return cases;
}

enum class planted { link_outside, dangling_link, directory, fifo };

const char* planted_name(planted kind) {
  switch (kind) {
    case planted::link_outside: return "a link to a file outside the site";
    case planted::dangling_link: return "a dangling link";
    case planted::directory: return "a directory";
    case planted::fifo: return "a FIFO";
  }
  return "?";
}

// The files outside the site, by name, with their bytes: nothing may appear, change or vanish there.
std::map<std::string, std::string> outside_files(const fs::path& outside) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(outside)) {
    files[fs::relative(entry.path(), outside).string()] = entry.is_regular_file() ? read_file(entry.path()) : "(dir)";
  }
  return files;
}

struct outside_dir {
  fs::path path = fs::temp_directory_path() / ("quorel-outside-" + std::to_string(::getpid()));
  outside_dir() {
    fs::remove_all(path);
    fs::create_directories(path);
    write_file(path / "target.txt", secret + "\r\n");
    write_file(path / "target.mdb", secret);
  }
  ~outside_dir() { fs::remove_all(path); }
};

TEST(PlantedLinks, EveryWriterRefusesThemInTimeAndTouchesNothingOutsideTheSite) {
  outside_dir outside;
  int requests = 0;
  for (const planted_case& c : planted_cases()) {
    for (planted kind : {planted::link_outside, planted::dangling_link, planted::directory, planted::fifo}) {
      SCOPED_TRACE(c.program + ": " + planted_name(kind) + " at " + c.file);
      site s({c.program});
      const file_writer* writer = nullptr;
      for (const auto& w : file_writers()) {
        if (w.program == c.program) writer = &w;
      }
      if (writer) writer->prepare(s);
      fs::path at = s.inst.dir() / c.file;
      fs::remove_all(at);
      fs::create_directories(at.parent_path());
      std::string target = (outside.path / (c.file.find(".mdb") != std::string::npos ? "target.mdb" : "target.txt")).string();
      if (kind == planted::link_outside) fs::create_symlink(target, at);
      if (kind == planted::dangling_link) fs::create_symlink(outside.path / "missing", at);
      if (kind == planted::directory) fs::create_directory(at);
      if (kind == planted::fifo) ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
      auto before = outside_files(outside.path);

      auto started = std::chrono::steady_clock::now();
      outcome answer = c.request(s);
      auto took = std::chrono::steady_clock::now() - started;
      ++requests;

      EXPECT_LT(took, std::chrono::seconds(1));
      ASSERT_TRUE(is_whole_answer(answer)) << from_sjis(answer.bytes.substr(0, 400));
      answer_kind expected = kind == planted::fifo && c.fifo_answer ? *c.fifo_answer : c.answer;
      if (expected == answer_kind::error_page) {
        EXPECT_TRUE(is_error_page(answer.bytes)) << from_sjis(answer.bytes);
      }
      if (expected == answer_kind::either && kind == planted::directory) {
        EXPECT_TRUE(is_error_page(answer.bytes)) << from_sjis(answer.bytes);
      }
      if (expected == answer_kind::glyph) {
        EXPECT_TRUE(answer.bytes.starts_with("Status: 200 OK\r\nContent-type: image/gif\r\n")) << answer.bytes;
      }
      EXPECT_EQ(answer.bytes.find(secret), std::string::npos) << "the page shows a file outside the site";
      EXPECT_EQ(outside_files(outside.path), before) << "a file outside the site was written, cut or made";
      // Whatever was planted is still a link or a folder, or gone: never a file that went through it.
      if (fs::is_symlink(at)) {
        EXPECT_EQ(fs::read_symlink(at).parent_path(), outside.path);
      }
      if (HasFatalFailure()) return;
    }
  }
  std::printf("[ figures  ] %d requests, each with a link, a folder or a FIFO planted at one of its files\n", requests);
}

}  // namespace

// Programs run as FastCGI responders answer a sequence of requests byte for byte as the same programs run as CGI.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cgi_process.h"
#include "fastcgi_client.h"
#include "recordstore.h"
#include "schemas.h"

namespace fs = std::filesystem;
using namespace testing_cgi;

namespace {

constexpr std::size_t mib = 1048576;

// One request of a sequence. "@DIR@" in a variable's value stands for the installation's directory.
struct step {
  std::string method;
  std::string query;
  std::string body;
  environment extra;
  std::size_t record_size = 65535;                 // the body's STDIN records in FastCGI mode
  std::optional<std::size_t> hang_up_after;        // the web server gives up after this many body bytes
};

step get_step(const std::string& query, const environment& extra = {}) {
  return {"GET", query, "", extra, 65535, std::nullopt};
}

// A POST whose body goes in STDIN records of `record_size` bytes.
step post_step(const std::string& query, const std::string& body, const environment& extra, std::size_t record_size) {
  return {"POST", query, body, extra, record_size, std::nullopt};
}

struct program_case {
  const char* program;  // a program of the build, or the trap probe of the gateway's tests
  void (*prepare)(const fs::path& dir);  // the data files a fresh installation starts with
  std::vector<step> steps;
};

environment with_directory(const environment& extra, const fs::path& dir) {
  environment out = extra;
  for (auto& [name, value] : out) {
    for (std::size_t at = value.find("@DIR@"); at != std::string::npos; at = value.find("@DIR@")) {
      value.replace(at, 5, dir.string());
    }
  }
  return out;
}

// The variables a web server passes for `s`, in CGI's environment and FastCGI's params alike.
environment variables_of(const step& s, const fs::path& program) {
  environment extra = with_directory(s.extra, program.parent_path());
  if (s.method == "POST") return post_environment(program, s.body.size(), s.query, extra);
  return get_environment(program, s.query, extra);
}

// What each step answered; nothing for a request the web server gave up.
using answers = std::vector<std::optional<std::string>>;

answers run_as_cgi(const installation& inst, const program_case& c) {
  answers out;
  for (const step& s : c.steps) {
    request req;
    req.env = variables_of(s, inst.program(c.program));
    // Given up by the web server, a CGI body just ends early.
    req.body = s.hang_up_after ? s.body.substr(0, *s.hang_up_after) : s.body;
    response r = run(inst.program(c.program), req);
    EXPECT_EQ(r.exit_status, 0) << c.program;
    out.push_back(s.hang_up_after ? std::nullopt : std::optional<std::string>(r.bytes));
  }
  return out;
}

// The responder's open descriptors but those of the databases it keeps open between requests
// (each a file and its -wal and -shm files).
std::size_t open_descriptors(pid_t pid) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ignored;
    std::string target = fs::read_symlink(entry.path(), ignored).string();
    bool kept_database = target.ends_with(".mdb") || target.ends_with(".mdb-wal") || target.ends_with(".mdb-shm");
    if (!kept_database) ++count;
  }
  return count;
}

// The same steps through one responder: a connection for each request, or one kept for them all
// (a hang-up ends it, and the next request opens another).
answers run_as_fastcgi(const installation& inst, const program_case& c, bool one_connection) {
  fastcgi_responder responder(inst.program(c.program));
  answers out;
  std::optional<fastcgi_connection> kept;
  for (const step& s : c.steps) {
    fastcgi_request req{variables_of(s, inst.program(c.program)), s.body, s.record_size, 65535, s.hang_up_after};
    if (!one_connection || s.hang_up_after) kept.reset();
    if (!kept) kept.emplace(responder.connect());
    out.push_back(fastcgi_exchange(*kept, req, one_connection && !s.hang_up_after));
    if (!one_connection || s.hang_up_after) {
      kept.reset();
    } else {
      // Every file of the request is closed before its answer is sent: left are the standard
      // descriptors, the kept connection and the databases kept open for the next request.
      EXPECT_EQ(open_descriptors(responder.pid()), 4u) << c.program << ", after request " << out.size();
    }
  }
  return out;
}

// True when the 19 bytes at `at` read as a date-time text, "2026/12/23 09:05:03" or "2026-12-23 09:05:03".
bool is_date_time_at(const std::string& bytes, std::size_t at) {
  static const std::string picture = "dddd-dd-dd dd:dd:dd";
  if (at + picture.size() > bytes.size()) return false;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    char c = bytes[at + i];
    bool fits = picture[i] == 'd' ? c >= '0' && c <= '9' : picture[i] == '-' ? c == '-' || c == '/' : c == picture[i];
    if (!fits) return false;
  }
  return true;
}

// The runs are seconds apart, so the date-time texts that posts store and show are replaced by a
// placeholder of the same length (which keeps database pages intact) before comparing.
std::string without_clock(std::string bytes) {
  static const std::string placeholder = "YYYY/MM/DD hh:mm:ss";
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (is_date_time_at(bytes, at)) bytes.replace(at, placeholder.size(), placeholder);
  }
  return bytes;
}

// Folds the write-ahead log of every database into its file, whose bytes then hold all that was
// committed: the log's own bytes carry random salts and differ from run to run.
void fold_database_logs(const installation& inst) {
  for (const auto& entry : fs::directory_iterator(inst.dir())) {
    if (entry.path().extension() != ".mdb") continue;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(entry.path().c_str(), &db), SQLITE_OK) << entry.path();
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
}

// Every data file of the installation (its programs aside), by its path inside it.
std::map<std::string, std::string> data_files(const installation& inst, const program_case& c) {
  fold_database_logs(inst);
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(inst.dir())) {
    if (!entry.is_regular_file() || entry.path() == inst.program(c.program)) continue;
    std::string name = fs::relative(entry.path(), inst.dir()).string();
    std::string bytes = without_clock(read_file(entry.path()));
    // A lock file's record names this installation's inodes and times: its first number is compared.
    if (name.ends_with(".lock")) bytes = bytes.substr(0, bytes.find(' '));
    files[name] = bytes;
  }
  return files;
}

// A fresh installation of the case's program with its starting data.
std::unique_ptr<installation> install(const program_case& c) {
  bool probe = std::string(c.program) == "trap_probe";
  auto inst = std::make_unique<installation>(probe ? std::vector<std::string>{} : std::vector<std::string>{c.program});
  if (probe) fs::copy_file(TRAP_PROBE, inst->program(c.program));
  c.prepare(inst->dir());
  return inst;
}

void expect_same_answers(const answers& cgi, const answers& fastcgi, const std::string& what) {
  ASSERT_EQ(cgi.size(), fastcgi.size()) << what;
  for (std::size_t i = 0; i < cgi.size(); ++i) {
    ASSERT_EQ(cgi[i].has_value(), fastcgi[i].has_value()) << what << ", request " << i + 1;
    if (cgi[i]) {
      EXPECT_EQ(without_clock(*cgi[i]), without_clock(*fastcgi[i])) << what << ", request " << i + 1;
    }
  }
}

void expect_same_files(const installation& cgi, const installation& fastcgi, const program_case& c,
                       const std::string& what) {
  auto expected = data_files(cgi, c);
  auto got = data_files(fastcgi, c);
  std::vector<std::string> expected_names, got_names;
  for (const auto& [name, bytes] : expected) expected_names.push_back(name);
  for (const auto& [name, bytes] : got) got_names.push_back(name);
  ASSERT_EQ(expected_names, got_names) << what;
  for (const auto& [name, bytes] : expected) EXPECT_TRUE(bytes == got[name]) << what << ": " << name << " differs";
}

void no_data(const fs::path&) {}

void calendar_data(const fs::path& dir) {
  fs::create_directory(dir / "caldata");
}

void chat_data(const fs::path& dir) {
  fs::create_directory(dir / "chatdata");
}

void tovask_data(const fs::path& dir) {
  create_database_file((dir / "calendar.mdb").string(), "calendar.mdb", known_schema::calendar);
}

void parlemo_data(const fs::path& dir) {
  create_database_file((dir / "chat.mdb").string(), "chat.mdb", known_schema::chat);
  fs::create_directory(dir / "htdocs");
}

std::string note_save(const std::string& key, const std::string& note) {
  return "hidden=" + key + "&S1=" + form_encode(note) + "&B2=" + form_encode("送信");
}

std::string chat_post(const std::string& name, const std::string& text, const std::string& color) {
  return "name=" + form_encode(name) + "&address=" + form_encode(name + "@example.jp") +
         "&kakikomi=" + form_encode(text) + "&color=" + color + "&B1=" + form_encode("送信");
}

// The requests every sequence ends with: a body over the limit, one the web server gives up
// half-way, and a plain request after them.
std::vector<step> hard_endings(const std::string& query, const environment& extra) {
  std::string over_limit(mib + 1, 'x');
  step given_up = post_step(query, std::string(100, 'y'), extra, 7);
  given_up.hang_up_after = 40;
  return {post_step(query, over_limit, extra, 8192), given_up, get_step(query, extra)};
}

std::vector<step> with_endings(std::vector<step> steps, const std::string& query, const environment& extra) {
  for (step& s : hard_endings(query, extra)) steps.push_back(std::move(s));
  return steps;
}

const environment utc = {{"TZ", "UTC"}};
const environment tokyo = {{"TZ", "Asia/Tokyo"}};
const environment parlemo_root = {{"DOCUMENT_ROOT", "@DIR@/htdocs"}, {"TZ", "UTC"}};

std::vector<program_case> cases() {
  return {
      {"sample", no_data,
       with_endings({get_step("a=1&b=%82%A0", {{"HTTP_COOKIE", "k=v"}, {"HTTP_USER_AGENT", "first"}}),
                     post_step("q=2", "name=taro&text=hello+world", {{"HTTP_REFERER", "http://x/"}}, 3),
                     get_step("x=%ZZ", {{"REMOTE_USER", "someone"}}),
                     get_step(""),
                     post_step("", "only=body", {{"PATH_INFO", "/p"}}, 1)},
                    "", {})},
      {"trap_probe", no_data,
       with_endings({get_step("fail=13"),
                     get_step(""),
                     get_step("fail=bad_alloc"),
                     post_step("fail=markup", "a=1", {}, 1),
                     get_step("")},
                    "", {})},
      {"calendar", calendar_data,
       with_endings({get_step("month=9705", utc),
                     post_step("", note_save("19970501.dat", "最初のメモ"), utc, 5),
                     get_step("date=19970501.dat", utc),
                     get_step("month=%ZZ", utc),
                     post_step("", note_save("19970502.dat", "東京"), tokyo, 2),
                     get_step("month=9705", tokyo)},
                    "month=9705", utc)},
      {"chat", chat_data,
       with_endings({get_step("", utc),
                     post_step("", chat_post("太郎", "こんにちは", "3"), utc, 1),
                     post_step("", chat_post("Hanako", "second <b>post</b>", "5"), tokyo, 9),
                     get_step("x=%ZZ", utc),
                     get_step("", utc)},
                    "", utc)},
      {"numbrel", no_data,
       with_endings({get_step("p=1&c=top"),
                     get_step("p=6&c=top"),
                     get_step("p=1&c=other"),
                     get_step("p=%ZZ"),
                     get_step("p=1&c=top")},
                    "p=1&c=top", {})},
      {"tovask", tovask_data,
       with_endings({get_step("month=9705", utc),
                     post_step("", note_save("19970501.dat", "最初のメモ"), utc, 5),
                     post_step("", note_save("19970501.dat", "書き直し"), utc, 3),
                     get_step("date=19970501.dat", utc),
                     get_step("date=%ZZ", utc),
                     post_step("", note_save("19970502.dat", "東京"), tokyo, 1)},
                    "month=9705", utc)},
      {"parlemo", parlemo_data,
       with_endings({get_step("", parlemo_root),
                     post_step("", chat_post("太郎", "こんにちは", "3"), parlemo_root, 1),
                     post_step("", chat_post("Hanako", "second", "2"), parlemo_root, 11),
                     get_step("x=%ZZ", parlemo_root),
                     get_step("", parlemo_root)},
                    "", parlemo_root)},
  };
}

TEST(FastCgi, EverySequenceGivesTheCgiModesResponsesAndFiles) {
  for (const program_case& c : cases()) {
    auto as_cgi = install(c);
    answers expected = run_as_cgi(*as_cgi, c);
    for (bool one_connection : {false, true}) {
      std::string what = std::string(c.program) + (one_connection ? ", one kept connection" : ", a connection each");
      auto as_fastcgi = install(c);
      answers got = run_as_fastcgi(*as_fastcgi, c, one_connection);
      expect_same_answers(expected, got, what);
      expect_same_files(*as_cgi, *as_fastcgi, c, what);
    }
  }
}

struct environment_case {
  const char* what;
  environment params;  // beyond the server's variables for a GET
  const char* expected_line;
};

// Each request sees its own params over the responder's environment (TZ=UTC here), and local time
// follows the zone of that request.
TEST(FastCgi, EachRequestSeesItsOwnEnvironmentAndZone) {
  installation inst;
  fs::path program = inst.program("environment_probe");
  fs::copy_file(ENVIRONMENT_PROBE, program);
  const environment base = {{"TZ", "UTC"}};
  const environment_case cases[] = {
      {"a zone of its own", {{"TZ", "Asia/Tokyo"}, {"HTTP_COOKIE", "k=1"}}, "The epoch here: 1970/01/01 09:00:00<br>"},
      {"the responder's zone", {}, "The epoch here: 1970/01/01 00:00:00<br>"},
      {"a zone west of it", {{"TZ", "America/New_York"}}, "The epoch here: 1969/12/31 19:00:00<br>"},
      {"a document root", {{"DOCUMENT_ROOT", "/srv/site"}}, "DOCUMENT_ROOT=/srv/site<br>"},
      {"no cookie after one", {}, "HTTP_COOKIE is unset<br>"},
  };
  fastcgi_responder responder(program, base);
  fastcgi_connection conn = responder.connect();
  for (const environment_case& c : cases) {
    environment params = get_environment(program, "n=TZ&n=HTTP_COOKIE&n=DOCUMENT_ROOT", c.params);
    request cgi;
    cgi.env = base;
    merge(cgi.env, params);
    std::string expected = run(program, cgi).bytes;
    EXPECT_NE(expected.find(c.expected_line), std::string::npos) << c.what << "\n" << expected;
    auto answer = fastcgi_exchange(conn, {params, "", 65535, 65535, std::nullopt}, true);
    ASSERT_TRUE(answer.has_value()) << c.what;
    EXPECT_EQ(*answer, expected) << c.what;
  }
}

}  // namespace

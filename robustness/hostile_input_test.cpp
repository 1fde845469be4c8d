// Hostile input against the real programs: markup, path tricks, SQL text, odd bodies, NUL, CR LF, bad Shift-JIS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>

#include "cgi_runner.h"

using namespace robustness;
using testing_cgi::form_encode;
using testing_cgi::from_sjis;

namespace {

// Markup a visitor might send; none of it may come back as markup. Each piece carries "qz" so that
// the page's own markup can never be mistaken for it.
const std::vector<std::string> markup_payloads = {
    "<qz1>bold</qz1>",
    "<script>alert('qz')</script>",
    "\"qz3 onmouseover=alert(1) x=\"",
    "</textarea></TEXTAREA><qz4>",
    "&lt;qz2&gt;",  // already escaped text must stay text: shown as &amp;lt;
    "名前<img src=qz5 onerror=alert(1)>テスト",
};

// What must not appear in a page or a stored page after any of the payloads above.
testing::AssertionResult holds_no_live_markup(const std::string& bytes) {
  std::string text = from_sjis(bytes);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* forbidden : {"<qz", "<script", "\"qz", "&lt;qz2", "<img src=qz"}) {
    if (text.find(forbidden) != std::string::npos) {
      return testing::AssertionFailure() << "found " << forbidden << " in:\n" << from_sjis(bytes);
    }
  }
  return testing::AssertionSuccess();
}

std::string board_post(const std::string& name, const std::string& address, const std::string& text,
                       const std::string& color = "1") {
  return "name=" + form_encode(name) + "&address=" + form_encode(address) + "&kakikomi=" + form_encode(text) +
         "&color=" + form_encode(color) + "&B1=" + form_encode("送信");
}

std::string feedback_post(const std::string& name, const std::string& address, const std::string& text) {
  return "name=" + form_encode(name) + "&address=" + form_encode(address) + "&kansou=" + form_encode(text);
}

// The three visitor fields of a post, each replaced in turn by `payload`.
std::vector<std::array<std::string, 3>> each_field_holding(const std::string& payload) {
  return {{payload, "a@example.com", "text"}, {"name", payload + "@x", "text"}, {"name", "a@example.com", payload}};
}

// ---- Markup in every visitor field.

TEST(HostileMarkup, FileBoardsStoreAndShowItAsText) {
  for (const char* program : {"chat", "sprokel"}) {
    site s({program});
    for (const auto& payload : markup_payloads) {
      for (const auto& fields : each_field_holding(payload)) {
        outcome answer = s.post(program, board_post(fields[0], fields[1], fields[2]));
        ASSERT_TRUE(is_complete_response(answer)) << program << ": " << answer.bytes;
        EXPECT_FALSE(is_error_page(answer.bytes)) << program << " " << payload;
        EXPECT_TRUE(holds_no_live_markup(answer.bytes)) << program;
      }
    }
    for (const auto& file : files_below(s.inst.dir() / "chatdata")) {
      EXPECT_TRUE(holds_no_live_markup(testing_cgi::read_file(s.inst.dir() / "chatdata" / file))) << file;
    }
    std::string board = std::string(program) == "chat" ? s.get("chat").bytes
                                                       : testing_cgi::read_file(s.document_root / "chat.htm");
    EXPECT_TRUE(holds_no_live_markup(board));
    EXPECT_NE(from_sjis(board).find("&lt;script&gt;alert('qz')&lt;/script&gt;"), std::string::npos) << program;
  }
}

TEST(HostileMarkup, DatabaseBoardsStoreAndShowItAsText) {
  for (const char* program : {"parlen", "parlemo"}) {
    site s({program});
    for (const auto& payload : markup_payloads) {
      for (const auto& fields : each_field_holding(payload)) {
        outcome answer = s.post(program, board_post(fields[0], fields[1], fields[2]));
        ASSERT_TRUE(is_complete_response(answer)) << program << ": " << answer.bytes;
        EXPECT_FALSE(is_error_page(answer.bytes)) << program << " " << payload;
        EXPECT_TRUE(holds_no_live_markup(answer.bytes)) << program;
      }
    }
    std::string board = std::string(program) == "parlen" ? s.get("parlen").bytes
                                                         : testing_cgi::read_file(s.document_root / "parlen.htm");
    EXPECT_TRUE(holds_no_live_markup(board));
    EXPECT_NE(from_sjis(board).find("&amp;lt;qz2&amp;gt;"), std::string::npos) << program;
  }
}

TEST(HostileMarkup, CalendarNotesShowAsTextOnTheMonthPageAndInTheEditor) {
  for (const char* program : {"calendar", "tovask"}) {
    site s({program});
    int day = 1;
    for (const auto& payload : markup_payloads) {
      std::string key = "202603" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".dat";
      ++day;
      outcome saved = s.post(program, "S1=" + form_encode(payload + "\r\n2行目") + "&hidden=" + key + "&B1=x");
      ASSERT_TRUE(is_complete_response(saved)) << program << ": " << saved.bytes;
      EXPECT_FALSE(is_error_page(saved.bytes)) << program;
      EXPECT_TRUE(holds_no_live_markup(saved.bytes)) << program << " month page";
      outcome editor = s.get(program, "date=" + key);
      EXPECT_TRUE(is_complete_response(editor));
      EXPECT_TRUE(holds_no_live_markup(editor.bytes)) << program << " editor";
      EXPECT_NE(editor.bytes.find(testing_cgi::sjis("2行目")), std::string::npos) << program << " editor";
    }
    // Markup in the keys themselves is no key: the month page of today, nothing stored.
    for (const auto& payload : markup_payloads) {
      for (const char* field : {"month", "date", "hidden"}) {
        outcome answer = s.get(program, std::string(field) + "=" + form_encode(payload));
        EXPECT_TRUE(is_complete_response(answer)) << program << " " << field;
        EXPECT_TRUE(holds_no_live_markup(answer.bytes)) << program << " " << field;
      }
    }
  }
}

TEST(HostileMarkup, SampleAndErrorPageEscapeEverythingTheyShow) {
  site s({"sample"});
  for (const auto& payload : markup_payloads) {
    std::string encoded = form_encode(payload);
    environment headers = {{"HTTP_USER_AGENT", payload}, {"HTTP_REFERER", payload},    {"HTTP_COOKIE", payload},
                           {"REMOTE_HOST", payload},     {"REMOTE_USER", payload},     {"PATH_INFO", "/" + payload},
                           {"HTTP_ACCEPT", payload},     {"PATH_TRANSLATED", payload}, {"AUTH_TYPE", payload}};
    outcome answer = s.post("sample", "field1=" + encoded + "&" + encoded + "=" + encoded + "&raw=" + payload,
                            "field2=" + encoded + "&q=" + payload, headers);
    ASSERT_TRUE(is_complete_response(answer)) << answer.bytes;
    EXPECT_FALSE(is_error_page(answer.bytes));
    EXPECT_TRUE(holds_no_live_markup(answer.bytes));
    // The error page names the script and the error: both escaped.
    outcome error = s.get("sample", "a=%G" + encoded, {{"SCRIPT_NAME", "/scripts/" + payload}});
    EXPECT_TRUE(is_error_page(error.bytes)) << error.bytes;
    EXPECT_TRUE(holds_no_live_markup(error.bytes));
  }
}

TEST(HostileMarkup, FeedbackAndSearchNeverEchoIt) {
  for (const char* program : {"kansou", "opinex", "weed"}) {
    site s({program});
    for (const auto& payload : markup_payloads) {
      for (const auto& fields : each_field_holding(payload)) {
        std::string body = std::string(program) == "weed"
                               ? "name=" + form_encode(fields[0] + "*") + "&action=" + form_encode("学名")
                               : feedback_post(fields[0], fields[1], fields[2]);
        outcome answer = s.post(program, body);
        ASSERT_TRUE(is_complete_response(answer)) << program << ": " << answer.bytes;
        EXPECT_TRUE(holds_no_live_markup(answer.bytes)) << program;
      }
    }
  }
}

// ---- Path tricks in every value that reaches a file name.

// A site in a directory of its own: what a path trick puts beside the installation is ours alone to find,
// never another test's temporary file that happens to hold the same letters.
struct site_apart {
  explicit site_apart(const std::string& program) : s({program}, around.dir()) {}
  testing_cgi::installation around;
  site s;
};

// Names that could reach outside the program directory or name another file if taken as they come.
const std::vector<std::string> counter_name_tricks = {
    "../qzc1", "..%2Fqzc2", "%2E%2E%2Fqzc3", "/tmp/qzc4", "qzc5/../../qzc5", "qzc6%00x", "qzc7.txt/..", ".",
    "..", "qzc8\\..\\qzc8", "%2Fetc%2Fpasswd", "%0Aqzc9", "qzc10%0D%0A", "qzc11%20", "~root", "qzc12.txt",
    std::string(65, 'q'), "%82%A0", "qzc13*", "qzc14%3A%2Fx", "%0Aqzc15",
};

TEST(HostilePaths, CounterNamesNeverOpenAFileOutsideTheirPlace) {
  for (const char* program : {"numbrel", "counter"}) {
    site_apart apart(program);
    const site& s = apart.s;
    std::vector<std::string> before = files_below(s.inst.dir());
    for (const auto& name : counter_name_tricks) {
      for (const char* position : {"1", "2", "6"}) {
        outcome answer = s.get(program, "c=" + name + "&p=" + position);
        ASSERT_TRUE(is_complete_response(answer)) << program << " c=" << name;
        EXPECT_FALSE(is_error_page(answer.bytes)) << program << " c=" << name;
      }
    }
    // Only a valid name could add its count file; none of these is one (65 q's is one too many). A name
    // at or below a blank, such as one starting with a line feed, is the default counter.
    std::vector<std::string> after = files_below(s.inst.dir());
    std::erase(after, "counter.txt");
    std::erase(after, "counter.lock");
    EXPECT_EQ(after, before) << program;
    for (const auto& entry : fs::directory_iterator(s.inst.dir().parent_path())) {
      EXPECT_EQ(entry.path().filename().string().find("qzc"), std::string::npos) << entry.path();
    }
    EXPECT_FALSE(fs::exists("/tmp/qzc4.txt"));
    // A valid name still counts.
    EXPECT_TRUE(is_complete_response(s.get(program, "c=qz_ok-1&p=1")));
    EXPECT_TRUE(fs::exists(s.inst.dir() / "qz_ok-1.txt"));
  }
}

const std::vector<std::string> day_key_tricks = {
    "../qzd1.dat", "..%2F..%2Fqzd2.dat", "%2Ftmp%2Fqzd3.dat", "20260101.dat%2F..%2F..%2Fqzd4.dat", "2026..01.dat",
    "20260101.dat%00.txt", "20260101.dat%0A", "%EF%BC%92%EF%BC%90%EF%BC%92%EF%BC%96%EF%BC%90%EF%BC%91%EF%BC%90%EF%BC%91.dat",
    "%82%51%82%4F%82%51%82%55%82%4F%82%50%82%4F%82%50.dat", "20260101.DAT", "-2026010.dat", "+2026010.dat",
    "2026 101.dat", "202601010.dat", "2026010.dat", ".dat", "20260101", "20260101.dat.dat", "20260101.da",
};

TEST(HostilePaths, CalendarKeysNeverNameAFileOutsideItsPlace) {
  for (const char* program : {"calendar", "tovask"}) {
    site_apart apart(program);
    const site& s = apart.s;
    std::vector<std::string> before = files_below(s.inst.dir());
    for (const auto& key : day_key_tricks) {
      outcome saved = s.post(program, "S1=qznote&hidden=" + key);
      ASSERT_TRUE(is_complete_response(saved)) << program << " hidden=" << key;
      EXPECT_FALSE(is_error_page(saved.bytes)) << program << " hidden=" << key;
      outcome editor = s.get(program, "date=" + key + "&month=" + key);
      ASSERT_TRUE(is_complete_response(editor)) << program << " date=" << key;
    }
    std::vector<std::string> after = files_below(s.inst.dir());
    if (std::string(program) == "calendar") {
      // Only note files of eight digits can appear; none of the keys above is one.
      EXPECT_EQ(after, before);
    } else {
      for (const auto& file : after) {
        EXPECT_TRUE(file == "tovask" || file.starts_with("calendar.mdb")) << file;
      }
      EXPECT_EQ(query_database(s.inst.dir() / "calendar.mdb", "SELECT count(*) FROM calendar"),
                std::vector<std::string>{"0"});
    }
    for (const auto& entry : fs::directory_iterator(s.inst.dir().parent_path())) {
      EXPECT_EQ(entry.path().filename().string().find("qzd"), std::string::npos) << entry.path();
    }
    EXPECT_FALSE(fs::exists("/tmp/qzd3.dat"));
  }
}

TEST(HostilePaths, StaticPagesGoToTheDocumentRootWhateverThePathInfo) {
  for (const auto& [program, page] : {std::pair{"sprokel", "chat.htm"}, std::pair{"parlemo", "parlen.htm"}}) {
    site_apart apart(program);
    const site& s = apart.s;
    fs::path elsewhere = s.inst.dir() / "elsewhere";
    fs::create_directories(elsewhere);
    const std::vector<environment> tricks = {
        {{"PATH_INFO", "/../../qzs1"}, {"PATH_TRANSLATED", (elsewhere / "../../qzs1").string()}},
        {{"PATH_INFO", "/x/"}, {"PATH_TRANSLATED", elsewhere.string() + "/"}},
        {{"PATH_INFO", "/"}, {"PATH_TRANSLATED", "/"}},
        {{"PATH_INFO", "/%2e%2e/"}, {"PATH_TRANSLATED", (elsewhere / "%2e%2e").string()}},
    };
    for (const auto& env : tricks) {
      outcome answer = s.post(program, board_post("name", "a@b", "text"), "", env);
      ASSERT_TRUE(is_complete_response(answer)) << program << ": " << answer.bytes;
      EXPECT_FALSE(is_error_page(answer.bytes)) << program;
    }
    EXPECT_TRUE(fs::exists(s.document_root / page));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(s.inst.dir().parent_path() / "qzs1"));
    EXPECT_FALSE(fs::exists(fs::path("/") / page));
    // Without a document root, a PATH_TRANSLATED the visitor chose is not the root of the file system.
    outcome rootless = s.post(program, board_post("name", "a@b", "text"), "",
                              {{"DOCUMENT_ROOT", ""}, {"PATH_TRANSLATED", ""}, {"PATH_INFO", ""}});
    EXPECT_TRUE(is_complete_response(rootless));
    EXPECT_TRUE(is_error_page(rootless.bytes)) << program << ": " << rootless.bytes;
    EXPECT_FALSE(fs::exists(fs::path("/") / page));
  }
}

// ---- SQL text in every value that reaches the record store.

const std::vector<std::string> sql_payloads = {
    "x'); DROP TABLE CHAT; --", "' OR '1'='1", "1; DELETE FROM KANSOU; --", "%' --", "Robert'); DELETE FROM log;--",
    "'; ATTACH DATABASE '/tmp/qzsql.db' AS x; --", "\\'; SELECT sqlite_version(); --", "x\" OR \"\"=\"",
};

TEST(HostileSql, BoardPostsAreStoredAsTheyCame) {
  site s({"parlen"});
  fs::path db = s.inst.dir() / "chat.mdb";
  int expected = 0;
  for (const auto& payload : sql_payloads) {
    for (const auto& fields : each_field_holding(payload)) {
      outcome answer = s.post("parlen", board_post(fields[0], fields[1], fields[2]));
      ASSERT_TRUE(is_complete_response(answer)) << answer.bytes;
      EXPECT_FALSE(is_error_page(answer.bytes)) << payload;
      ++expected;
    }
  }
  EXPECT_EQ(query_database(db, "SELECT count(*) FROM CHAT"), std::vector<std::string>{std::to_string(expected)});
  // The text of a post is stored escaped for HTML and otherwise as it came.
  auto texts = query_database(db, "SELECT kakikomi FROM CHAT WHERE Name = 'name' ORDER BY id");
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.back().find("&quot;"), std::string::npos) << texts.back();
  EXPECT_EQ(query_database(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_FALSE(fs::exists("/tmp/qzsql.db"));
}

TEST(HostileSql, FeedbackLoggerAndCalendarStoreItAsText) {
  {  // the feedback receiver on its database
    site s({"opinex"});
    for (const auto& payload : sql_payloads) {
      outcome answer = s.post("opinex", feedback_post(payload, payload + "@x", payload));
      ASSERT_TRUE(is_complete_response(answer)) << answer.bytes;
      EXPECT_FALSE(is_error_page(answer.bytes)) << payload;
    }
    auto names = query_database(s.inst.dir() / "kansou.mdb", "SELECT Name FROM KANSOU");
    EXPECT_EQ(names, sql_payloads);
  }
  {  // the logger on its database
    site s({"vistrel"});
    for (const auto& payload : sql_payloads) {
      outcome answer = s.get("vistrel", "", {{"HTTP_USER_AGENT", payload}, {"REMOTE_HOST", payload}});
      ASSERT_TRUE(is_complete_response(answer));
      EXPECT_FALSE(is_error_page(answer.bytes)) << payload;
    }
    EXPECT_EQ(query_database(s.inst.dir() / "log.mdb", "SELECT CGI_UserAgent FROM log"), sql_payloads);
  }
  {  // the calendar on its database
    site s({"tovask"});
    for (size_t k = 0; k < sql_payloads.size(); ++k) {
      std::string key = "2026040" + std::to_string(k + 1) + ".dat";
      outcome saved = s.post("tovask", "S1=" + form_encode(sql_payloads[k]) + "&hidden=" + key);
      ASSERT_TRUE(is_complete_response(saved));
      EXPECT_FALSE(is_error_page(saved.bytes)) << sql_payloads[k];
      outcome keyed = s.post("tovask", "S1=x&hidden=" + form_encode(sql_payloads[k]));
      EXPECT_TRUE(is_complete_response(keyed));
    }
    EXPECT_EQ(query_database(s.inst.dir() / "calendar.mdb", "SELECT count(*) FROM calendar"),
              std::vector<std::string>{std::to_string(sql_payloads.size())});
  }
}

TEST(HostileSql, WeedSearchRefusesOrMatchesButNeverRunsIt) {
  site s({"weed"});
  fs::path db = s.inst.dir() / "weed.mdb";
  for (const auto& payload : sql_payloads) {
    for (const char* action : {"学名", "和名", "米名", "BAYER", "' OR 1=1 --"}) {
      outcome answer = s.post("weed", "name=" + form_encode(payload) + "&action=" + form_encode(action));
      ASSERT_TRUE(is_complete_response(answer)) << answer.bytes;
      // A pattern with an apostrophe is refused; any other lists only what matches it: nothing here.
      if (!is_error_page(answer.bytes)) {
        EXPECT_EQ(from_sjis(answer.bytes).find("poa.htm"), std::string::npos) << payload << " " << action;
      }
    }
  }
  EXPECT_EQ(query_database(db, "SELECT count(*) FROM \"雑草\""), std::vector<std::string>{"2"});
  EXPECT_EQ(query_database(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// ---- Odd bodies, NUL, CR LF, bad Shift-JIS and long escapes, for every program.

struct odd_request {
  const char* what;
  std::string body;
  std::string content_length;  // empty: the body's size
  bool refused;                // the gateway must answer with its error page, and nothing is stored
};

std::vector<odd_request> odd_requests() {
  std::string huge = "name=a&address=b&kakikomi=" + std::string(1048577 - 26, 'x');
  std::string limit = "S1=" + std::string(1048576 - 3, 'y');
  return {
      {"a body over 1 MiB", huge, "", true},
      {"a CONTENT_LENGTH over 1 MiB with a small body", "name=a", "1048577", true},
      {"a CONTENT_LENGTH of twenty digits", "name=a", "99999999999999999999", true},
      {"a body shorter than its CONTENT_LENGTH", "name=a&address=b&kakikomi=c", "1000", true},
      {"a negative CONTENT_LENGTH", "name=a", "-5", true},
      {"a body of exactly 1 MiB", limit, "", false},
      {"an empty body", "", "", false},
      {"a CONTENT_LENGTH that is not a number", "name=a", "abc", false},
      {"NUL in names and values", "name=a%00b&address=%00@&kakikomi=x%00&%00=%00", "", false},
      {"a raw NUL in the body", std::string("name=a\0b&kakikomi=c", 19), "", false},
      {"CR LF in values", "name=a%0D%0Ab&address=x%0D%0A@y&kakikomi=%0D%0A%0D%0A&S1=%0D%0A&hidden=x%0D%0A", "", false},
      {"raw CR LF in the body", "name=a\r\nb&address=x@y\r\n&kakikomi=\r\n", "", false},
      {"a lead byte at the end", "name=%81", "", true},
      {"a lead byte before the end of a value", "name=%81&address=x", "", false},
      {"an unassigned double byte", "name=%85%40&address=%EF%FC&kakikomi=%FF%FF", "", false},
      {"a lone trail byte", "name=%7F%40%A0", "", false},
      {"raw invalid Shift-JIS", "name=\x81\x20&address=\xFF\xFE&kakikomi=\x80\xA0\xFD", "", false},
      {"a percent at the end", "name=abc%", "", true},
      {"a malformed escape", "name=%G1", "", true},
      {"one hex digit and a blank", "name=%4+", "", true},
      {"a long percent-escaped value", "kakikomi=" + [] {
         std::string v;
         for (int i = 0; i < 100000; ++i) v += "%82%A0";
         return v;
       }(), "", false},
      {"very many pairs", [] {
         std::string v;
         for (int i = 0; i < 150000; ++i) v += "x=%41&";
         return v;
       }(), "", false},
      {"only separators", std::string(200000, '&') + std::string(200000, '='), "", false},
  };
}

// Every regular file's bytes below the installation, lock files aside (they may be created empty).
std::vector<std::pair<std::string, std::string>> stored_state(const site& s) {
  std::vector<std::pair<std::string, std::string>> state;
  for (const auto& file : files_below(s.inst.dir())) {
    if (file.ends_with(".lock")) continue;
    state.emplace_back(file, testing_cgi::read_file(s.inst.dir() / file));
  }
  return state;
}

class OddBodies : public testing::TestWithParam<std::string> {};

TEST_P(OddBodies, AnswerWithAPageOrTheErrorPageAndKeepWorking) {
  const std::string program = GetParam();
  site s({program});
  const std::string query = program == "weed" ? "action=%8Aw%96%BC" : "p=1";
  // A refused request should be answered about as fast as any: how long the slowest took is shown.
  double slowest_refusal = 0;
  const char* slowest_refused = "";
  for (const auto& odd : odd_requests()) {
    SCOPED_TRACE(odd.what);
    auto before = stored_state(s);
    environment extra = {{"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                         {"CONTENT_LENGTH", odd.content_length.empty() ? std::to_string(odd.body.size()) : odd.content_length}};
    environment env = cgi_environment(s.program(program), "POST", query, s.document_root, extra);
    auto started = std::chrono::steady_clock::now();
    outcome answer = run_bounded(s.program(program), env, odd.body);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(answer.timed_out) << program;
    ASSERT_EQ(answer.exit_status, 0) << program;
    ASSERT_TRUE(is_complete_response(answer)) << program << ": " << answer.bytes.substr(0, 300);
    if (odd.refused) {
      EXPECT_TRUE(is_error_page(answer.bytes)) << program << ": " << from_sjis(answer.bytes.substr(0, 600));
      EXPECT_EQ(stored_state(s), before) << program << ": a refused request stored something";
      if (seconds > slowest_refusal) slowest_refusal = seconds, slowest_refused = odd.what;
    }
    // The next plain request works.
    outcome next = s.get(program, program == "weed" ? "" : "p=2");
    ASSERT_TRUE(is_complete_response(next)) << program;
    EXPECT_FALSE(is_error_page(next.bytes)) << program << " after " << odd.what << ": " << from_sjis(next.bytes);
  }
  std::printf("[ figures  ] %s: slowest refused request %.3f s (%s)\n", program.c_str(), slowest_refusal,
              slowest_refused);
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, OddBodies, testing::ValuesIn(all_programs()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The query string carries the same tricks for a GET (as long as an environment value may be).
TEST(HostileQueries, OddQueryStringsGetAPageOrTheErrorPage) {
  const std::vector<std::string> queries = {
      "c=%81", "p=%", "month=%G0", "date=%00", "name=%FF%FF&action=%8Aw%96%BC", std::string(100000, 'a') + "=b",
      "=&=&&&", "p=1&p=2&c=a&c=b", "previous=1e400&next=-1&B2=x", "previous=NaN&B3=x", "color=99999&month=-1",
      std::string("%") + std::string(50000, '%'),
  };
  for (const auto& program : all_programs()) {
    site s({program});
    for (const auto& query : queries) {
      outcome answer = s.get(program, query);
      ASSERT_TRUE(is_complete_response(answer)) << program << " " << query.substr(0, 60);
    }
    outcome next = s.get(program, program == "weed" ? "" : "p=2");
    EXPECT_FALSE(is_error_page(next.bytes)) << program;
  }
}

// A long Japanese note survives whole: no 16-bit limit on a value.
TEST(HostileLengths, ALongJapaneseNoteIsStoredWhole) {
  site s({"calendar"});
  std::string body = "hidden=20260501.dat&S1=";
  for (int i = 0; i < 100000; ++i) body += "%82%A0";
  outcome saved = s.post("calendar", body);
  ASSERT_TRUE(is_complete_response(saved));
  EXPECT_FALSE(is_error_page(saved.bytes));
  EXPECT_EQ(testing_cgi::read_file(s.inst.dir() / "caldata" / "20260501.dat").size(), 200000u);
}

}  // namespace

// vistrel run as a CGI process against a log.mdb fixture: the image answer, one record a visit, overlapping visits.
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "cgi_process.h"
#include "glyph_texts.h"
#include "image_test_support.h"
#include "recordstore.h"
#include "schemas.h"
#include "store_rows.h"

namespace {

namespace fs = std::filesystem;
using testing_cgi::environment;
using testing_cgi::installation;

const std::string glyph_answer = image_tests::image_response(image_tests::glyph_bytes(glyph_digit_0));

struct vistrel_site {
  installation inst{{"vistrel", "log"}};
  fs::path database = inst.dir() / "log.mdb";

  void create_database() { create_database_file(database.string(), "log.mdb", known_schema::log); }
  testing_cgi::response visit(const environment& extra = {}) const {
    environment env = extra;
    env.emplace_back("TZ", "UTC0");
    return testing_cgi::get(inst.program("vistrel"), "", env);
  }
  store_rows::rows records() const {
    return store_rows::sql(database,
                           "SELECT Time, CGI_RemoteAddr, CGI_RemoteHost, CGI_UserAgent FROM log ORDER BY rowid");
  }
};

TEST(Vistrel, AnswersLikeLogAndAddsOneRecord) {
  vistrel_site site;
  site.create_database();
  testing_cgi::response answer;
  auto times = store_rows::clock_texts_around(
      [&] { answer = site.visit({{"REMOTE_HOST", "visitor.example"}, {"HTTP_USER_AGENT", "Mozilla/5.0 (X11)"}}); },
      store_rows::stored_time_format);
  EXPECT_EQ(answer.bytes, glyph_answer);
  EXPECT_EQ(answer.bytes, testing_cgi::get(site.inst.program("log")).bytes) << "the same image as log";
  store_rows::rows records = site.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(times.count(records[0][0])) << records[0][0];
  EXPECT_EQ(records[0], (std::vector<std::string>{records[0][0], "127.0.0.1", "visitor.example", "Mozilla/5.0 (X11)"}));
  EXPECT_EQ(store_rows::sql(site.database, "SELECT typeof(Time) FROM log")[0][0], "text");
}

TEST(Vistrel, EmptyVariablesAreStoredAsNull) {
  struct field_case {
    const char* what;
    environment env;
    std::vector<std::string> stored;  // address, host, agent
  };
  const std::vector<field_case> cases = {
      {"no user agent, no host", {}, {"127.0.0.1", "NULL", "NULL"}},
      {"an empty user agent", {{"HTTP_USER_AGENT", ""}}, {"127.0.0.1", "NULL", "NULL"}},
      {"no address", {{"REMOTE_ADDR", ""}, {"REMOTE_HOST", "h"}}, {"NULL", "h", "NULL"}},
      {"commas stay", {{"HTTP_USER_AGENT", "Agent, with, commas"}}, {"127.0.0.1", "NULL", "Agent, with, commas"}},
      {"code page 932 is stored as text", {{"HTTP_USER_AGENT", testing_cgi::sjis("ブラウザ表")}},
       {"127.0.0.1", "NULL", "ブラウザ表"}},
      {"a blank is not empty", {{"REMOTE_HOST", " "}}, {"127.0.0.1", " ", "NULL"}},
  };
  vistrel_site site;
  site.create_database();
  for (const field_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(site.visit(c.env).bytes, glyph_answer);
    store_rows::rows records = site.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(std::vector<std::string>(records.back().begin() + 1, records.back().end()), c.stored);
  }
  EXPECT_EQ(site.records().size(), cases.size());
}

TEST(Vistrel, AMissingDatabaseTableOrFieldReplacesTheImageByTheErrorPage) {
  struct failure_case {
    const char* what;
    const char* schema;  // nullptr: no file
    std::string description;
    int number;
  };
  const failure_case cases[] = {
      {"no database", nullptr, "Could not find file 'log.mdb'", 3024},
      {"no table", "CREATE TABLE visits (Time TEXT)", "Table 'log' not found in 'log.mdb'", 3078},
      {"no user agent field", "CREATE TABLE log (Time TEXT, CGI_RemoteAddr TEXT, CGI_RemoteHost TEXT)",
       "Field 'CGI_UserAgent' not found in table 'log' of 'log.mdb'", 3265},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    vistrel_site site;
    if (c.schema) store_rows::make_file(site.database, c.schema);
    std::string expected =
        testing_cgi::error_page("/scripts/vistrel.exe", c.description, c.number);
    EXPECT_EQ(site.visit({{"HTTP_USER_AGENT", "agent"}}).bytes, expected);

    testing_cgi::request to_file;
    to_file.env = {{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/scripts/vistrel.exe"}, {"REMOTE_ADDR", "127.0.0.1"}};
    to_file.output = testing_cgi::output_kind::regular_file;
    EXPECT_EQ(testing_cgi::run(site.inst.program("vistrel"), to_file).bytes, expected)
        << "the image is replaced in a file too";
    if (!c.schema) {
      EXPECT_FALSE(fs::exists(site.database)) << "a missing database is never created";
    } else if (std::string(c.what) != "no table") {
      EXPECT_EQ(store_rows::sql(site.database, "SELECT count(*) FROM log")[0][0], "0");
    }
  }
}

TEST(Vistrel, ThirtyConcurrentVisitsAddThirtyRecords) {
  vistrel_site site;
  site.create_database();
  constexpr int visits = 30;
  std::latch start(visits);
  std::vector<std::string> answers(visits);
  std::vector<std::thread> threads;
  for (int i = 0; i < visits; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = site.visit({{"HTTP_USER_AGENT", "agent-" + std::to_string(i)}}).bytes;
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, glyph_answer);
  std::set<std::string> agents;
  for (const auto& record : site.records()) agents.insert(record[3]);
  EXPECT_EQ(site.records().size(), static_cast<std::size_t>(visits));
  EXPECT_EQ(agents.size(), static_cast<std::size_t>(visits));
}

}  // namespace

// tovask run as a CGI program against a calendar.mdb fixture: month pages, the editor and saves through the records.
#include <gtest/gtest.h>

#include <map>

#include "cgi_process.h"
#include "expected_calendar_pages.h"
#include "recordstore.h"
#include "schemas.h"
#include "site_constants.h"
#include "store_rows.h"

namespace fs = std::filesystem;
using namespace testing_cgi;

namespace {

const std::string script = "/scripts/tovask.exe";
const environment utc = {{"TZ", "UTC"}};

const expected_calendar_pages expected{script, "Quorel TOVASK Ver 0.9 By "};

std::string sql_text(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

struct tovask_site {
  installation inst{{"tovask"}};
  fs::path database = inst.dir() / "calendar.mdb";

  void create_database() { create_database_file(database.string(), "calendar.mdb", known_schema::calendar); }
  void add_record(const std::string& key, const char* note) {
    store_rows::sql(database, "INSERT INTO calendar (Date, caldata) VALUES (" + sql_text(key) + ", " +
                                  (note ? sql_text(note) : std::string("NULL")) + ")");
  }
  std::string page(const std::string& query) const { return get(inst.program("tovask"), query, utc).bytes; }
  std::string save(const std::string& body, const std::string& query = "") const {
    return post(inst.program("tovask"), body, query, utc).bytes;
  }
  // Every record as Date and caldata, in the order they were added.
  store_rows::rows records() const {
    return store_rows::sql(database, "SELECT Date, caldata FROM calendar ORDER BY rowid");
  }
};

}  // namespace

TEST(Tovask, AnEmptyDatabaseGivesEmptyPages) {
  tovask_site site;
  site.create_database();
  EXPECT_EQ(site.page("month=9705"), expected.may_1997());
  EXPECT_EQ(site.page("month=9602"), expected.month_page("1996年2月", "9601", "9603", "199602", 29, 4));
  EXPECT_EQ(site.page("date=19970501.dat"), expected.editor_page("19970501.dat", "1997年05月01日", ""));
  EXPECT_TRUE(site.records().empty()) << "showing pages adds no records";
  EXPECT_EQ(std::distance(fs::directory_iterator(site.inst.dir()), fs::directory_iterator()), 2)
      << "no note files or other files beside the program and its database";
}

TEST(Tovask, RecordsAreShownOnTheMonthPageAndInTheEditor) {
  tovask_site site;
  site.create_database();
  site.add_record("19970501.dat", "<b>太字</b> & \"引用\"\r\n二行目\r\n");
  site.add_record("19970502.dat", nullptr);
  site.add_record("19970503.dat", "");
  site.add_record("19970531.dat", "月末");
  site.add_record("19970601.dat", "翌月の日");
  site.add_record("19971345.dat", "十三月");
  EXPECT_EQ(site.page("month=9705"),
            expected.may_1997({{1, "&lt;b&gt;太字&lt;/b&gt; &amp; &quot;引用&quot;\r<BR>二行目\r<BR>"}, {31, "月末"}}));
  EXPECT_EQ(site.page("date=19970501.dat"),
            expected.editor_page("19970501.dat", "1997年05月01日", "&lt;b&gt;太字&lt;/b&gt; &amp; &quot;引用&quot;\r\n二行目\r\n"));
  EXPECT_EQ(site.page("date=19970502.dat"), expected.editor_page("19970502.dat", "1997年05月02日", "")) << "Null";
  EXPECT_EQ(site.page("date=19970503.dat"), expected.editor_page("19970503.dat", "1997年05月03日", ""));
  EXPECT_EQ(site.page("date=19971345.dat"), expected.editor_page("19971345.dat", "1997年13月45日", "十三月"));
  EXPECT_EQ(site.records().size(), 6u);
}

TEST(Tovask, ASaveAddsOneRecordAndAnEditChangesIt) {
  tovask_site site;
  site.create_database();
  EXPECT_EQ(site.save(save_body("19970501.dat", "最初のメモ")), expected.may_1997({{1, "最初のメモ"}}));
  EXPECT_EQ(site.records(), (store_rows::rows{{"19970501.dat", "最初のメモ"}}));
  EXPECT_EQ(site.save(save_body("19970501.dat", "一行目\r\n二行目")), expected.may_1997({{1, "一行目\r<BR>二行目"}}));
  EXPECT_EQ(site.records(), (store_rows::rows{{"19970501.dat", "一行目\r\n二行目"}})) << "edited, not added";
  // The month of the key itself, whatever the query names.
  EXPECT_EQ(site.save(save_body("20261223.dat", "冬"), "month=9705"),
            expected.month_page("2026年12月", "202611", "202701", "202612", 31, 2, {{23, "冬"}}));
  EXPECT_EQ(site.save(save_body("19971345.dat", "十三月")), expected.month_page("1998年1月", "9712", "9802", "199801", 31, 4));
  EXPECT_EQ(site.records(), (store_rows::rows{{"19970501.dat", "一行目\r\n二行目"},
                                             {"20261223.dat", "冬"},
                                             {"19971345.dat", "十三月"}}));
  EXPECT_EQ(site.page("date=19971345.dat"), expected.editor_page("19971345.dat", "1997年13月45日", "十三月"));
}

TEST(Tovask, AnEmptyTextIsStoredAsNull) {
  tovask_site site;
  site.create_database();
  site.add_record("19970503.dat", "消える");
  site.add_record("19970504.dat", "これも消える");
  EXPECT_EQ(site.save(save_body("19970502.dat", "")), expected.may_1997({{3, "消える"}, {4, "これも消える"}}));
  EXPECT_EQ(site.save(save_body("19970503.dat", "")), expected.may_1997({{4, "これも消える"}}));
  EXPECT_EQ(site.save("hidden=19970504.dat"), expected.may_1997()) << "no S1 at all";
  EXPECT_EQ(site.records(), (store_rows::rows{{"19970503.dat", "NULL"}, {"19970504.dat", "NULL"},
                                             {"19970502.dat", "NULL"}}));
}

TEST(Tovask, ANoteSurvivesTheEditorRoundTrip) {
  tovask_site site;
  site.create_database();
  const std::string note = "<i>斜体</i> &amp; ﾊﾟ以外 \\ ~ ～\r\n";
  site.save(save_body("19970510.dat", note));
  std::string stored = site.records().at(0).at(1);
  EXPECT_EQ(stored, "<i>斜体</i> &amp; パ以外 \\ ~ ～\r\n") << "half-width kana arrive widened";
  std::string editor = site.page("date=19970510.dat");
  EXPECT_EQ(editor, expected.editor_page("19970510.dat", "1997年05月10日",
                                "&lt;i&gt;斜体&lt;/i&gt; &amp;amp; パ以外 \\ ~ ～\r\n"));
}

TEST(Tovask, ShowsTheSamePagesAsTheNoteFileCalendar) {
  tovask_site site;
  site.create_database();
  installation files({"calendar"});
  fs::create_directory(files.dir() / "caldata");
  const std::pair<std::string, std::string> notes[] = {
      {"19961231.dat", "大晦日"}, {"19970101.dat", "元日\r\n<b>晴れ</b>"}, {"20000229.dat", "閏日 & \"x\""}};
  for (const auto& [key, note] : notes) {
    site.add_record(key, note.c_str());
    write_file(files.dir() / "caldata" / key, sjis(note));
  }
  auto as_tovask = [](std::string page) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"/scripts/calendar.exe", "/scripts/tovask.exe"},
                            {"Quorel CALENDAR", "Quorel TOVASK"}}) {
      for (std::size_t at = page.find(from); at != std::string::npos; at = page.find(from, at + to.size())) {
        page.replace(at, from.size(), to);
      }
    }
    return page;
  };
  for (const char* query : {"month=9612", "month=9701", "month=200002", "month=9713", "date=19970101.dat",
                            "date=20000229.dat", "date=19970102.dat", "month=97a5"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(site.page(query), as_tovask(get(files.program("calendar"), query, utc).bytes));
  }
}

TEST(Tovask, AMissingDatabaseTableIndexOrFieldGivesTheErrorPageAndStoresNothing) {
  struct failure_case {
    const char* what;
    const char* schema;  // nullptr: no file
    std::string description;
    int number;
  };
  const failure_case cases[] = {
      {"no database", nullptr, "Could not find file 'calendar.mdb'", 3024},
      {"no table", "CREATE TABLE days (Date TEXT, caldata TEXT)", "Table 'calendar' not found in 'calendar.mdb'",
       3078},
      {"no index", "CREATE TABLE calendar (Date TEXT, caldata TEXT)",
       "Index 'primarykey' not found in table 'calendar' of 'calendar.mdb'", 3015},
      {"no caldata field",
       "CREATE TABLE calendar (Date TEXT, note TEXT); CREATE UNIQUE INDEX primarykey ON calendar (Date);"
       "INSERT INTO calendar VALUES ('19970501.dat', 'x')",
       "Field 'caldata' not found in table 'calendar' of 'calendar.mdb'", 3265},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    tovask_site site;
    if (c.schema) store_rows::make_file(site.database, c.schema);
    std::string error = error_page(script, c.description, c.number);
    EXPECT_EQ(site.page("month=9705"), error);
    EXPECT_EQ(site.page("date=19970501.dat"), error);
    EXPECT_EQ(site.save(save_body("19970501.dat", "保存されない")), error);
    EXPECT_EQ(site.save(save_body("19970502.dat", "保存されない")), error);
    if (!c.schema) {
      EXPECT_FALSE(fs::exists(site.database)) << "a missing database is never created";
    } else if (std::string(c.what) != "no table") {
      std::string kept = std::string(c.what) == "no caldata field" ? "1" : "0";
      EXPECT_EQ(store_rows::sql(site.database, "SELECT count(*) FROM calendar")[0][0], kept);
    }
    EXPECT_FALSE(fs::exists(site.inst.dir() / "caldata"));
  }
}

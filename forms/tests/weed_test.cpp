// weed run as a CGI process against a weed.mdb fixture: the criteria of each action, the wildcards, the pages.
#include <gtest/gtest.h>

#include "cgi_process.h"
#include "recordstore.h"
#include "schemas.h"
#include "store_rows.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_cgi;

std::string line(std::string_view utf8) {
  return sjis(std::string(utf8) + "\r\n");
}

struct weed {
  const char* scientific;  // nullptr: Null
  const char* japanese;
  const char* american;
  const char* bayer;
  const char* page;
};

// In the table's order (rowid); the number of a weed in the cases below is its index here.
const weed weeds[] = {
    {"Digitaria ciliaris", "メヒシバ", "Southern crabgrass", "DIGSP", "mehishiba.htm"},
    {"Echinochloa crus-galli", "イヌビエ", "Barnyardgrass", "ECHCG", "inubie.htm"},
    {"Eleusine indica", "オヒシバ", "Goosegrass", "ELEIN", "ohishiba.htm"},
    {"Setaria viridis", "エノコログサ", "Green foxtail", "SETVI", "enokorogusa.htm"},
    {"Cyperus_iria 100%", "コゴメガヤツリ", "Rice flatsedge", "CYPIR", ""},
    {"Poa annua", "スズメノカタビラ", nullptr, "POAAN", nullptr},
    {"<I>Rumex</I> japonicus", "ギシギシ", "Japanese dock", "RUMJA", "http://example.jp/gishigishi.htm"},
    {"Digitaria violascens", "アキメヒシバ", "Violet crabgrass", "DIGVI", "akimehishiba.htm"},
};

std::string sql_text(const char* value) {
  if (!value) return "NULL";
  std::string quoted = "'";
  for (const char* c = value; *c; ++c) quoted += *c == '\'' ? std::string("''") : std::string(1, *c);
  return quoted + "'";
}

struct weed_site {
  installation inst{{"weed"}};
  fs::path database = inst.dir() / "weed.mdb";

  void create_database() {
    create_database_file(database.string(), "weed.mdb", known_schema::weed);
    std::string insert;
    for (const weed& w : weeds) {
      insert += "INSERT INTO 雑草 (学名, 和名, 米名, BAYER, HTML2) VALUES (" + sql_text(w.scientific) + ", " +
                sql_text(w.japanese) + ", " + sql_text(w.american) + ", " + sql_text(w.bayer) + ", " +
                sql_text(w.page) + ");";
    }
    store_rows::sql(database, insert);
  }
  response search(const std::string& name, const std::string& action) const {
    return post(inst.program("weed"), "name=" + form_encode(name) + "&action=" + form_encode(action) + "&B1=" +
                                          form_encode("検索"));
  }
};

std::string cell(const char* value) {
  return line(std::string("<TH>") + (value ? value : ""));
}

std::string result_page(const std::vector<int>& found) {
  std::string page = page_head("検索結果です") + line("検索結果です<HR>") +
                     line("<TABLE><TR><TH>学名<TH>和名<TH>米名<TH>BAYER<TH>URL");
  for (int i : found) {
    const weed& w = weeds[i];
    std::string address = w.page ? w.page : "";
    page += line("<tr>") + cell(w.scientific) + cell(w.japanese) + cell(w.american) + cell(w.bayer) +
            line("<TH><a href=" + address + ">" + address + "</a>");
  }
  return page + line("</TABLE>") + line("</BODY></HTML>");
}

struct search_case {
  const char* what;
  std::string action;
  std::string name;
  std::vector<int> found;
};

const search_case search_cases[] = {
    {"a Japanese name without wildcard matches it exactly", "和名", "メヒシバ", {0}},
    {"no wildcard is added", "和名", "メヒシ", {}},
    {"the name is not trimmed", "和名", " メヒシバ", {}},
    {"half-width katakana are searched full-width", "和名", "ﾒﾋｼﾊﾞ", {0}},
    {"a star matches any run", "和名", "*シバ", {0, 2, 7}},
    {"a star at the end: begins with", "学名", "Digitaria*", {0, 7}},
    {"a star alone matches every non-Null value", "米名", "*", {0, 1, 2, 3, 4, 6, 7}},
    {"a question mark matches one character", "和名", "?ヒシバ", {0, 2}},
    {"each question mark takes one character", "和名", "???ヒシバ", {7}},
    {"a question mark needs a character", "和名", "??ヒシバ", {}},
    {"ASCII letters match either case", "学名", "digitaria CILIARIS", {0}},
    {"full-width letters match exactly", "BAYER", "ＤＩＧＳＰ", {}},
    {"BAYER searches its field as bayer", "BAYER", "dig*", {0, 7}},
    {"a hash matches one digit", "学名", "* ###%", {4}},
    {"a hash needs a digit", "学名", "*#a*", {}},
    {"a list of characters", "BAYER", "[DE]*", {0, 1, 2, 7}},
    {"a range of characters", "BAYER", "[A-D]*", {0, 4, 7}},
    {"a negated list", "BAYER", "[!DE]*", {3, 4, 5, 6}},
    {"a list matches one character only", "BAYER", "[DE]", {}},
    {"markup in the table is shown as stored", "和名", "ギシギシ", {6}},
    {"a Null field and an empty address give empty cells", "BAYER", "[CP]*", {4, 5}},
    {"a percent sign is no wildcard", "米名", "%", {}},
    {"a percent sign matches itself", "学名", "*100%", {4}},
    {"an underscore is no wildcard", "学名", "_yperus*", {}},
    {"an underscore matches itself", "学名", "Cyperus_iria*", {4}},
    {"SQL text without apostrophe is only a pattern", "学名", "* OR 1=1 --", {}},
    {"a semicolon is only a pattern", "和名", "x; DROP TABLE 雑草; --", {}},
    {"an action in other letter case is unknown", "bayer", "*", {}},
    {"an action with a trailing blank is unknown", "和名 ", "*", {}},
    {"an empty action is unknown", "", "*", {}},
    {"an action naming another field is unknown", "HTML2", "*", {}},
};

TEST(Weed, SearchesTheChosenColumnWithTheStoresWildcards) {
  weed_site site;
  site.create_database();
  for (const search_case& c : search_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(site.search(c.name, c.action).bytes, result_page(c.found)) << c.action << " " << c.name;
  }
  EXPECT_EQ(store_rows::sql(site.database, "SELECT count(*) FROM 雑草")[0][0], std::to_string(std::size(weeds)));
}

TEST(Weed, APatternWithAnApostropheGivesTheErrorPage) {
  weed_site site;
  site.create_database();
  const std::pair<std::string, std::string> cases[] = {
      {"学名", "' OR 1=1 --"},
      {"和名", "O'Brien"},
      {"BAYER", "x' OR 'a' LIKE 'a"},
      {"米名", "'"},
  };
  for (const auto& [action, name] : cases) {
    SCOPED_TRACE(name);
    std::string column = action == "BAYER" ? "bayer" : action;
    std::string criteria = column + " LIKE '" + name + "'";
    EXPECT_EQ(site.search(name, action).bytes,
              error_page("/scripts/weed.exe", "Criteria '" + criteria + "' refused: the pattern holds an apostrophe",
                         3077));
  }
  EXPECT_EQ(store_rows::sql(site.database, "SELECT count(*) FROM 雑草")[0][0], std::to_string(std::size(weeds)));
}

TEST(Weed, ANameOfBlanksAsksForANameAndOpensNoDatabase) {
  weed_site site;  // no weed.mdb: opening it would give the error page
  const std::string asking = page_head("検索結果です") + line("雑草名が入力されてません。<br>") + line("</BODY></HTML>");
  for (const char* name : {"", " ", "   "}) {
    SCOPED_TRACE(std::string("'") + name + "'");
    EXPECT_EQ(site.search(name, "和名").bytes, asking);
  }
  EXPECT_EQ(get(site.inst.program("weed"), "action=BAYER").bytes, asking) << "no name at all";
  EXPECT_FALSE(fs::exists(site.database));
}

TEST(Weed, AcceptsAGet) {
  weed_site site;
  site.create_database();
  EXPECT_EQ(get(site.inst.program("weed"), "name=" + form_encode("オヒシバ") + "&action=" + form_encode("和名")).bytes,
            result_page({2}));
}

TEST(Weed, AMissingDatabaseTableOrFieldGivesTheErrorPage) {
  struct failure_case {
    const char* what;
    const char* schema;  // nullptr: no file
    std::string action;
    std::string description;
    int number;
  };
  const failure_case cases[] = {
      {"no database", nullptr, "和名", "Could not find file 'weed.mdb'", 3024},
      {"no table", "CREATE TABLE weeds (学名 TEXT)", "和名", "Table '雑草' not found in 'weed.mdb'", 3078},
      {"no field searched", "CREATE TABLE 雑草 (学名 TEXT, 米名 TEXT, BAYER TEXT, HTML2 TEXT);"
                            "INSERT INTO 雑草 VALUES ('a', 'b', 'c', 'd')",
       "和名", "Field '和名' not found in table '雑草' of 'weed.mdb'", 3265},
      {"no field shown", "CREATE TABLE 雑草 (学名 TEXT, 和名 TEXT, 米名 TEXT, BAYER TEXT);"
                         "INSERT INTO 雑草 VALUES ('a', 'メヒシバ', 'c', 'd')",
       "和名", "Field 'HTML2' not found in table '雑草' of 'weed.mdb'", 3265},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    weed_site site;
    if (c.schema) store_rows::make_file(site.database, c.schema);
    EXPECT_EQ(site.search("メヒシバ", c.action).bytes, error_page("/scripts/weed.exe", c.description, c.number));
    if (!c.schema) {
      EXPECT_FALSE(fs::exists(site.database)) << "a missing database is never created";
    }
  }
}

}  // namespace

// Unit tests of the record store against real SQLite files in a temporary directory.
#include "recordstore.h"
#include "schemas.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "runtime_error.h"
#include "sample_databases.h"
#include "store_handle.h"

namespace {

namespace fs = std::filesystem;

// Runs `action` and returns the run-time error it raised (number 0 when none).
run_time_error error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const run_time_error& e) {
    return e;
  }
  return {0, ""};
}

// Runs `write(w)` in `writers` processes at once; true when every one of them ended without an error.
bool each_writer_succeeds(int writers, const std::function<void(int)>& write) {
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      int status = 0;
      try {
        write(w);
      } catch (const run_time_error& e) {
        std::fprintf(stderr, "writer %d: %s\n", w, e.description.c_str());
        status = 1;
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  bool all = true;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return all;
}

class RecordStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/recordstore-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string create(known_schema schema) {
    std::string file = path(schema_file_name(schema));
    create_database_file(file, schema_file_name(schema), schema);
    return file;
  }

  // Plain SQL for setting up and checking a file behind the store's back.
  static void sql(const std::string& file, const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
    std::string why = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why;
  }

  static long long count_rows(const std::string& file, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, ("SELECT count(*) FROM \"" + table + "\"").c_str(), -1, &stmt, nullptr);
    long long n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
  }

  std::string dir_;
};

// The values of `field` from the current record to the end (or the start, going backwards).
std::vector<std::string> walk(recordset& rs, const std::string& field, bool backwards = false) {
  std::vector<std::string> seen;
  while (backwards ? !rs.Bof() : !rs.Eof()) {
    seen.push_back(rs.Fields(field).Value.value_or("(Null)"));
    if (backwards) {
      rs.MovePrevious();
    } else {
      rs.MoveNext();
    }
  }
  return seen;
}

TEST_F(RecordStore, EveryKnownSchemaOpensEmpty) {
  const char* tables[] = {"calendar", "CHAT", "log", "KANSOU", "雑草"};
  int i = 0;
  for (known_schema schema : all_known_schemas) {
    SCOPED_TRACE(schema_file_name(schema));
    database db = OpenDatabase(create(schema), schema_file_name(schema));
    recordset rs = db.OpenRecordset(tables[i++]);
    EXPECT_TRUE(rs.Bof());
    EXPECT_TRUE(rs.Eof());
    EXPECT_EQ(error_of([&] { rs.MoveNext(); }).number, err_store_no_current_record);
    EXPECT_EQ(error_of([&] { rs.MovePrevious(); }).number, err_store_no_current_record);
    EXPECT_EQ(error_of([&] { rs.MoveLast(); }).number, err_store_no_current_record);
    EXPECT_EQ(error_of([&] { rs.Edit(); }).number, err_store_no_current_record);
    rs.Close();
    db.Close();
  }
}

TEST_F(RecordStore, SchemaIsExactlyTheDesignedOne) {
  std::string file = create(known_schema::chat);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_schema WHERE name IN ('CHAT', 'PrimaryKey') ORDER BY type DESC", -1,
                     &stmt, nullptr);
  std::vector<std::string> statements;
  while (sqlite3_step(stmt) == SQLITE_ROW) statements.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
  sqlite3_step(stmt);
  std::string journal = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0],
            "CREATE TABLE \"CHAT\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Name\" TEXT, \"address\" TEXT,\n"
            "                     \"kakikomi\" TEXT, \"Time\" TEXT)");
  EXPECT_EQ(statements[1], "CREATE UNIQUE INDEX \"PrimaryKey\" ON \"CHAT\" (\"id\")");
  EXPECT_EQ(journal, "wal");
}

TEST_F(RecordStore, CreatingNeverTouchesAnExistingFile) {
  std::string file = path("chat.mdb");
  { std::ofstream(file) << "precious"; }
  run_time_error e = error_of([&] { create_database_file(file, "chat.mdb", known_schema::chat); });
  EXPECT_EQ(e.number, err_store_already_exists);
  EXPECT_EQ(e.description, "Could not create 'chat.mdb': it already exists");
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary left
}

TEST_F(RecordStore, SeekFindsTheEqualKeyOrReportsNoMatch) {
  std::string file = create(known_schema::calendar);
  sql(file, "INSERT INTO calendar VALUES ('19970502.dat', 'second'), ('19970501.dat', 'first'), "
            "('19971345.dat', 'not a date')");
  database db = OpenDatabase(file, "calendar.mdb");
  recordset rs = db.OpenRecordset("calendar");
  EXPECT_EQ(error_of([&] { rs.Seek("=", "19970501.dat"); }).number, err_store_no_current_index);
  rs.Index("primarykey");
  rs.Seek("=", "19970501.dat");
  ASSERT_FALSE(rs.NoMatch());
  EXPECT_EQ(rs.Fields("caldata").Value, "first");
  rs.Seek("=", std::string("19971345.dat"));
  ASSERT_FALSE(rs.NoMatch());
  EXPECT_EQ(rs.Fields("caldata").Value, "not a date");

  rs.Seek("=", "19970503.dat");
  EXPECT_TRUE(rs.NoMatch());
  EXPECT_EQ(rs.Fields("Date").Value, "19971345.dat");  // the current record stays
  rs.Seek("=", "19970501.DAT");                          // keys compare exactly
  EXPECT_TRUE(rs.NoMatch());
  rs.Seek("=", "19970502.dat");
  EXPECT_FALSE(rs.NoMatch());

  rs.Seek(">=", "19970501.x");
  EXPECT_EQ(rs.Fields("Date").Value, "19970502.dat");
  rs.Seek("<", "19970502.dat");
  EXPECT_EQ(rs.Fields("Date").Value, "19970501.dat");
  EXPECT_EQ(error_of([&] { rs.Seek("==", "x"); }).number, err_store_invalid_argument);
}

TEST_F(RecordStore, SeekWithANumberOnTheCounterIndex) {
  std::string file = create(known_schema::chat);
  sql(file, "INSERT INTO CHAT (Name) VALUES ('a'), ('b'), ('c'); DELETE FROM CHAT WHERE id = 2;");
  database db = OpenDatabase(file, "chat.mdb");
  recordset rs = db.OpenRecordset("CHAT");
  rs.Index("PrimaryKey");
  rs.Seek("=", 3.0);
  ASSERT_FALSE(rs.NoMatch());
  EXPECT_EQ(rs.Fields("Name").Value, "c");
  rs.Seek("=", 1);
  EXPECT_EQ(rs.Fields("Name").Value, "a");
  rs.MoveNext();
  EXPECT_EQ(rs.Fields("id").Value, "3");
  rs.Seek("=", 2LL);
  EXPECT_TRUE(rs.NoMatch());
  rs.Seek("=", 2.5);
  EXPECT_TRUE(rs.NoMatch());
  rs.Seek("=", "3");  // a text key on a number column compares as the number
  EXPECT_FALSE(rs.NoMatch());
}

TEST_F(RecordStore, NullFieldsReadAsNullAndCanBeWritten) {
  std::string file = create(known_schema::log);
  database db = OpenDatabase(file, "log.mdb");
  recordset rs = db.OpenRecordset("log");
  rs.AddNew();
  EXPECT_EQ(rs.Fields("CGI_RemoteAddr").Value, std::nullopt);  // a new record starts all Null
  rs.Collect("Time", local_time{2026, 12, 23, 9, 5, 3});
  rs.Collect("CGI_RemoteAddr", "127.0.0.1");
  rs.Collect("CGI_RemoteHost", std::nullopt);
  rs.Collect("CGI_UserAgent", std::optional<std::string>(""));
  rs.Update();
  rs.MoveFirst();
  EXPECT_EQ(rs.Fields("Time").Value, "2026-12-23 09:05:03");
  EXPECT_EQ(rs.Fields("CGI_RemoteAddr").Value, "127.0.0.1");
  EXPECT_EQ(rs.Fields("CGI_RemoteHost").Value, std::nullopt);
  EXPECT_EQ(rs.Fields("CGI_UserAgent").Value, "");  // empty text is not Null
  rs.Edit();
  rs.Collect("CGI_RemoteAddr", std::optional<std::string>());
  rs.Update();
  EXPECT_EQ(rs.Fields("CGI_RemoteAddr").Value, std::nullopt);
  rs.Close();
  db.Close();
  EXPECT_EQ(count_rows(file, "log"), 1);
}

TEST_F(RecordStore, AddNewAndEditStoreOnlyOnUpdate) {
  std::string file = create(known_schema::calendar);
  {
    database db = OpenDatabase(file, "calendar.mdb");
    recordset rs = db.OpenRecordset("calendar");
    EXPECT_EQ(error_of([&] { rs.Update(); }).number, err_store_update_without_edit);
    EXPECT_EQ(error_of([&] { rs.Collect("caldata", "x"); }).number, err_store_update_without_edit);
    rs.AddNew();
    rs.Collect("Date", "19970501.dat");
    rs.Collect("caldata", "line 1\r\nline 2");
    EXPECT_EQ(rs.Fields("caldata").Value, "line 1\r\nline 2");  // the values set so far
    rs.Update();
    EXPECT_TRUE(rs.Bof() && rs.Eof());  // the position before AddNew stays

    rs.AddNew();
    rs.Collect("Date", "19970502.dat");
    rs.Close();  // never confirmed: not stored
  }
  EXPECT_EQ(count_rows(file, "calendar"), 1);

  database db = OpenDatabase(file, "calendar.mdb");
  recordset rs = db.OpenRecordset("calendar");
  rs.Index("primarykey");
  rs.Seek("=", "19970501.dat");
  rs.Edit();
  rs.Collect("caldata", std::string(100000, 'x'));  // a long note survives whole
  rs.Update();
  EXPECT_EQ(rs.Fields("caldata").Value->size(), 100000u);
  rs.AddNew();
  rs.Collect("Date", "19970501.dat");
  run_time_error e = error_of([&] { rs.Update(); });
  EXPECT_EQ(e.number, err_store_duplicate_key);
  EXPECT_NE(e.description.find("'calendar.mdb'"), std::string::npos) << e.description;
  rs.Close();
  db.Close();
  EXPECT_EQ(count_rows(file, "calendar"), 1);
}

TEST_F(RecordStore, TheCounterFieldIsNumberedByTheStore) {
  std::string file = create(known_schema::chat);
  database db = OpenDatabase(file, "chat.mdb");
  recordset rs = db.OpenRecordset("CHAT");
  for (const char* name : {"a", "b"}) {
    rs.AddNew();
    EXPECT_EQ(error_of([&] { rs.Collect("ID", "7"); }).number, err_store_field_not_updatable);
    rs.Collect("Name", name);
    rs.Update();
  }
  rs.MoveLast();
  EXPECT_EQ(rs.Fields("id").Value, "2");
  rs.MovePrevious();
  EXPECT_EQ(rs.Fields("id").Value, "1");
}

TEST_F(RecordStore, MovingPastBothEnds) {
  std::string file = create(known_schema::chat);
  sql(file, "INSERT INTO CHAT (Name) VALUES ('a'), ('b'), ('c')");
  database db = OpenDatabase(file, "chat.mdb");
  recordset rs = db.OpenRecordset("CHAT");
  EXPECT_FALSE(rs.Bof());
  EXPECT_EQ(rs.Fields("Name").Value, "a");  // opened on the first record
  rs.MoveLast();
  EXPECT_EQ(walk(rs, "Name", true), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_TRUE(rs.Bof());
  EXPECT_FALSE(rs.Eof());
  EXPECT_EQ(error_of([&] { rs.Fields("Name"); }).number, err_store_no_current_record);
  EXPECT_EQ(error_of([&] { rs.MovePrevious(); }).number, err_store_no_current_record);
  rs.MoveNext();  // from BOF to the first record
  EXPECT_EQ(walk(rs, "Name"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(rs.Eof());
  EXPECT_FALSE(rs.Bof());
  EXPECT_EQ(error_of([&] { rs.MoveNext(); }).number, err_store_no_current_record);
  rs.MovePrevious();  // from EOF to the last record
  EXPECT_EQ(rs.Fields("Name").Value, "c");
}

TEST_F(RecordStore, RowidOrderWithoutIndexAndIndexOrderWithOne) {
  std::string file = create(known_schema::calendar);
  sql(file, "INSERT INTO calendar VALUES ('19970503.dat', 'c'), (NULL, 'null key'), ('19970501.dat', 'a'), "
            "('19970502.dat', 'b')");
  database db = OpenDatabase(file, "calendar.mdb");
  recordset rs = db.OpenRecordset("calendar");
  EXPECT_EQ(walk(rs, "caldata"), (std::vector<std::string>{"c", "null key", "a", "b"}));
  rs.Index("primarykey");
  rs.MoveFirst();
  EXPECT_EQ(walk(rs, "caldata"), (std::vector<std::string>{"null key", "a", "b", "c"}));
  rs.MoveLast();
  EXPECT_EQ(walk(rs, "caldata", true), (std::vector<std::string>{"c", "b", "a", "null key"}));
}

TEST_F(RecordStore, EqualKeysOfAPlainIndexComeInRowidOrder) {
  std::string file = path("other.mdb");
  sql(file, "CREATE TABLE t (k TEXT, v TEXT); CREATE INDEX by_k ON t (k);"
            "INSERT INTO t VALUES ('b', '1'), ('a', '2'), ('b', '3'), (NULL, '4'), (NULL, '5'), ('b', '6'), ('c', '7')");
  database db = OpenDatabase(file, "other.mdb");
  recordset rs = db.OpenRecordset("T");
  rs.Index("BY_K");
  rs.Seek("=", "b");
  EXPECT_EQ(rs.Fields("v").Value, "1");  // the first of the equal keys
  EXPECT_EQ(walk(rs, "v"), (std::vector<std::string>{"1", "3", "6", "7"}));
  rs.Seek("=", "b");
  rs.MovePrevious();
  EXPECT_EQ(walk(rs, "v", true), (std::vector<std::string>{"2", "5", "4"}));
  rs.MoveFirst();
  EXPECT_EQ(walk(rs, "v"), (std::vector<std::string>{"4", "5", "2", "1", "3", "6", "7"}));
}

TEST_F(RecordStore, NamesIgnoreAsciiLetterCase) {
  std::string file = create(known_schema::weed);
  sql(file, "INSERT INTO 雑草 VALUES ('Poa annua', 'スズメノカタビラ', 'annual bluegrass', 'POAAN', 'poa.htm')");
  database db = OpenDatabase(file, "weed.mdb");
  recordset rs = db.OpenRecordset("雑草", recordset_type::dynaset, recordset_option::read_only);
  EXPECT_EQ(rs.Fields("bayer").Value, "POAAN");
  EXPECT_EQ(rs.Fields("html2").Value, "poa.htm");
  EXPECT_EQ(rs.Fields("和名").Value, "スズメノカタビラ");
  rs.FindFirst("bayer LIKE 'poaan'");
  EXPECT_FALSE(rs.NoMatch());
  EXPECT_EQ(error_of([&] { rs.Fields("ＢＡＹＥＲ"); }).number, err_store_field_not_found);  // full-width is another name
  rs.Close();

  std::string calendar = create(known_schema::calendar);
  database db2 = OpenDatabase(calendar, "calendar.mdb");
  recordset rs2 = db2.OpenRecordset("CALENDAR");
  rs2.Index("PrimaryKey");
  rs2.AddNew();
  rs2.Collect("date", "19970501.dat");
  rs2.Collect("CALDATA", "x");
  rs2.Update();
  rs2.Seek("=", "19970501.dat");
  EXPECT_EQ(rs2.Fields("CalData").Value, "x");
}

TEST_F(RecordStore, MissingFileTableIndexOrFieldIsAnErrorNamingIt) {
  std::string missing = path("chat.mdb");
  run_time_error e = error_of([&] { OpenDatabase(missing, "chat.mdb"); });
  EXPECT_EQ(e.number, err_store_file_not_found);
  EXPECT_EQ(e.description, "Could not find file 'chat.mdb'");
  EXPECT_FALSE(fs::exists(missing));  // never created by opening

  std::string file = create(known_schema::chat);
  database db = OpenDatabase(file, "chat.mdb");
  e = error_of([&] { db.OpenRecordset("CHATS"); });
  EXPECT_EQ(e.number, err_store_table_not_found);
  EXPECT_EQ(e.description, "Table 'CHATS' not found in 'chat.mdb'");
  recordset rs = db.OpenRecordset("CHAT");
  e = error_of([&] { rs.Index("SecondaryKey"); });
  EXPECT_EQ(e.number, err_store_index_not_found);
  EXPECT_EQ(e.description, "Index 'SecondaryKey' not found in table 'CHAT' of 'chat.mdb'");
  rs.AddNew();
  e = error_of([&] { rs.Collect("color", "1"); });
  EXPECT_EQ(e.number, err_store_field_not_found);
  EXPECT_EQ(e.description, "Field 'color' not found in table 'CHAT' of 'chat.mdb'");
  EXPECT_EQ(e.description.find(dir_), std::string::npos);
}

TEST_F(RecordStore, AnOldFormatOrForeignFileIsRefused) {
  struct file_case {
    std::string name;
    std::string bytes;
    std::string description;
  };
  const std::string jet("\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00\x00", 24);
  const std::string ace("\x00\x01\x00\x00Standard ACE DB\x00\x02\x00\x00\x00", 24);
  const std::vector<file_case> cases = {
      {"jet.mdb", jet + std::string(2048, '\0'),
       "'jet.mdb' is an old-format Jet database; convert it with \"recordstore import\""},
      {"ace.mdb", ace + std::string(2048, '\0'),
       "'ace.mdb' is an old-format Jet database; convert it with \"recordstore import\""},
      {"text.mdb", "just some text, not a database at all", "'text.mdb' is not a record store database file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(path(c.name), std::ios::binary) << c.bytes; }
    run_time_error e = error_of([&] { OpenDatabase(path(c.name), c.name); });
    EXPECT_EQ(e.number, err_store_old_format);
    EXPECT_EQ(e.description, c.description);
  }
}

// The tests that read the sample old-format files: they say so by name when the samples are missing.
class RecordStoreOnSamples : public testing_cgi::with_sample_databases<RecordStore> {};

TEST_F(RecordStoreOnSamples, AnOldFormatSampleIsRefused) {
  for (const char* sample : {"jet3_jackcess_testV1997.mdb", "jet4_jackcess_testUnicodeCompV2003.mdb"}) {
    run_time_error e = error_of([&] { OpenDatabase(testing_cgi::sample_database(sample), "old.mdb"); });
    EXPECT_EQ(e.number, err_store_old_format) << sample;
  }
}

TEST_F(RecordStore, RecordsetTypesAllowTheirOwnOperationsOnly) {
  std::string file = create(known_schema::weed);
  sql(file, "INSERT INTO 雑草 (学名) VALUES ('x')");
  database db = OpenDatabase(file, "weed.mdb");
  recordset dynaset = db.OpenRecordset("雑草", recordset_type::dynaset, recordset_option::read_only);
  EXPECT_EQ(error_of([&] { dynaset.AddNew(); }).number, err_store_read_only);
  EXPECT_EQ(error_of([&] { dynaset.Edit(); }).number, err_store_read_only);
  EXPECT_EQ(error_of([&] { dynaset.Seek("=", "x"); }).number, err_store_not_supported);
  recordset table = db.OpenRecordset("雑草");
  EXPECT_EQ(error_of([&] { table.FindFirst("学名 LIKE 'x'"); }).number, err_store_not_supported);
  table.Close();
  EXPECT_EQ(error_of([&] { table.MoveNext(); }).number, err_store_closed);
  db.Close();
  dynaset.MoveNext();  // a recordset keeps the file open until it is closed itself
  EXPECT_TRUE(dynaset.Eof());
  EXPECT_EQ(error_of([&] { db.OpenRecordset("雑草"); }).number, err_store_closed);
}

class FindFirstFindNext : public RecordStore {
 protected:
  void SetUp() override {
    RecordStore::SetUp();
    file_ = create(known_schema::weed);
    // HTML2 numbers the rows; 学名 holds the texts the patterns run against.
    sql(file_,
        "INSERT INTO 雑草 (学名, HTML2) VALUES ('abc', '1'), ('ABD', '2'), ('a1', '3'), ('x%y', '4'), "
        "('x_y', '5'), ('xzy', '6'), ('雑草です', '7'), ('*star', '8'), ('ａｂｃ', '9'), (NULL, '10'), "
        "('', '11'), ('a-', '12'), ('[x]', '13')");
  }
  std::string matches(const std::string& criteria) {
    database db = OpenDatabase(file_, "weed.mdb");
    recordset rs = db.OpenRecordset("雑草", recordset_type::dynaset, recordset_option::read_only);
    std::string found;
    rs.FindFirst(criteria);
    while (!rs.NoMatch()) {
      found += (found.empty() ? "" : " ") + *rs.Fields("HTML2").Value;
      rs.FindNext(criteria);
    }
    return found;
  }
  std::string file_;
};

TEST_F(FindFirstFindNext, EachWildcardForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "1"},             // no wildcard: the whole text, either letter case
      {"ABC", "1"},
      {"*", "1 2 3 4 5 6 7 8 9 11 12 13"},  // Null matches nothing; empty text matches "*"
      {"", "11"},
      {"a*", "1 2 3 12"},
      {"ab?", "1 2"},
      {"a#", "3"},
      {"x?y", "4 5 6"},
      {"x%y", "4"},             // % and _ are ordinary characters
      {"x_y", "5"},
      {"x[%_]y", "4 5"},
      {"[abc]b[a-d]", "1 2"},
      {"a[!b]", "3 12"},
      {"[!a]*", "4 5 6 7 8 9 13"},
      {"x[a-z]y", "6"},
      {"a[-]", "12"},           // a hyphen alone stands for itself
      {"[*]*", "8"},            // a wildcard in brackets stands for itself
      {"[[]x]", "13"},
      {"雑草*", "7"},
      {"??です", "7"},          // ? is one character, not one byte
      {"ａｂｃ", "9"},            // full-width letters match exactly
      {"ＡＢＣ", ""},
      {"a[]bc", "1"},           // [] matches the empty text
      {"*c", "1"},
      {"*c*", "1"},
      {"*ｃ", "9"},
  };
  for (const auto& [pattern, expected] : cases) {
    EXPECT_EQ(matches("学名 LIKE '" + pattern + "'"), expected) << pattern;
  }
  EXPECT_EQ(matches("[学名] LIKE 'abc'"), "1");
  EXPECT_EQ(matches("学名  like  'abc'"), "1");
}

TEST_F(FindFirstFindNext, EmptyCriteriaMatchNothing) {
  EXPECT_EQ(matches(""), "");
}

TEST_F(FindFirstFindNext, RefusedCriteria) {
  struct refused {
    std::string criteria;
    int number;
  };
  const std::vector<refused> cases = {
      {"学名 LIKE 'O'Brien'", err_store_bad_criteria},
      {"学名 LIKE 'x' OR '1' LIKE '1'", err_store_bad_criteria},
      {"学名 LIKE 'x'; DROP TABLE 雑草", err_store_bad_criteria},
      {"学名 = 'abc'", err_store_bad_criteria},
      {"学名 LIKE abc", err_store_bad_criteria},
      {"学名 LIKE 'abc", err_store_bad_criteria},
      {"学名LIKE 'abc'", err_store_bad_criteria},
      {"LIKE 'abc'", err_store_bad_criteria},
      {" ", err_store_bad_criteria},
      {"学名 LIKE \"abc\"", err_store_bad_criteria},
      {"学名 LIKE '[abc'", err_store_bad_criteria},
      {"学名 LIKE '[z-a]'", err_store_bad_criteria},
      {"upper(学名) LIKE 'ABC'", err_store_bad_criteria},
      {"学名 NOT LIKE 'abc'", err_store_bad_criteria},
      {"和名 LIKE 'x' AND 学名 LIKE 'y'", err_store_bad_criteria},
      {"名前 LIKE 'abc'", err_store_field_not_found},
  };
  for (const auto& c : cases) {
    run_time_error e = error_of([&] { matches(c.criteria); });
    EXPECT_EQ(e.number, c.number) << c.criteria << ": " << e.description;
  }
  run_time_error e = error_of([&] { matches("学名 LIKE 'O'Brien'"); });
  EXPECT_EQ(e.description, "Criteria '学名 LIKE 'O'Brien'' refused: the pattern holds an apostrophe");
  EXPECT_EQ(count_rows(file_, "雑草"), 13);
}

TEST_F(FindFirstFindNext, FindNextContinuesAfterTheCurrentRecord) {
  database db = OpenDatabase(file_, "weed.mdb");
  recordset rs = db.OpenRecordset("雑草", recordset_type::dynaset, recordset_option::read_only);
  rs.FindFirst("学名 LIKE 'x*'");
  EXPECT_EQ(rs.Fields("HTML2").Value, "4");
  rs.FindNext("学名 LIKE 'a*'");
  EXPECT_EQ(rs.Fields("HTML2").Value, "12");
  rs.FindNext("学名 LIKE 'a*'");
  EXPECT_TRUE(rs.NoMatch());
  EXPECT_EQ(rs.Fields("HTML2").Value, "12");  // unchanged by a failed search
  rs.FindFirst("学名 LIKE 'a*'");
  EXPECT_EQ(rs.Fields("HTML2").Value, "1");
}

// Several processes add records at once; every record is kept whole, each with its own id.
// Each request opens the file alone, so SQLite rebuilds its WAL index at every open: the WAL has
// to be emptied now and then by the writers themselves, or it grows with every post.
TEST_F(RecordStore, TheWalStaysShortOverManyWritingRequests) {
  std::string file = create(known_schema::log);
  constexpr int requests = 600;
  std::uintmax_t longest = 0;
  for (int i = 0; i < requests; ++i) {
    database db = OpenDatabase(file, "log.mdb");
    recordset rs = db.OpenRecordset("log");
    rs.AddNew();
    rs.Collect("Time", current_local_time());
    rs.Collect("CGI_RemoteAddr", "192.0.2." + std::to_string(i % 250));
    rs.Update();
    rs.Close();
    db.Close();
    std::error_code ec;
    longest = std::max<std::uintmax_t>(longest, fs::file_size(file + "-wal", ec));
  }
  EXPECT_EQ(count_rows(file, "log"), requests);
  constexpr std::uintmax_t frame = 4096 + 24;
  EXPECT_LT(longest, 100 * frame);
  EXPECT_GT(longest, 0u);
}

// Writers at once share SQLite's index of the WAL, and none of them waits for the others to empty
// it; once the burst is over, the next lone writers bring it back to a few dozen frames.
TEST_F(RecordStore, TheWalIsShortAgainAfterABurstOfConcurrentWriters) {
  std::string file = create(known_schema::log);
  constexpr int writers = 8, hits = 150;
  auto hit = [&](int w) {
    database db = OpenDatabase(file, "log.mdb");
    recordset rs = db.OpenRecordset("log");
    rs.AddNew();
    rs.Collect("Time", current_local_time());
    rs.Collect("CGI_RemoteAddr", "192.0.2." + std::to_string(w));
    rs.Update();
    rs.Close();
    db.Close();
  };
  ASSERT_TRUE(each_writer_succeeds(writers, [&](int w) {
    for (int i = 0; i < hits; ++i) hit(w);
  }));
  for (int i = 0; i < 70; ++i) hit(0);
  std::uintmax_t wal = fs::file_size(file + "-wal");  // before another connection's close folds it
  constexpr std::uintmax_t frame = 4096 + 24;
  EXPECT_LT(wal, 100 * frame);
  EXPECT_EQ(count_rows(file, "log"), writers * hits + 70);
}

// A writer waits for another process's write lock, but not for ever: past the timeout it fails
// with the store's "locked" error and leaves the file as it was.
TEST_F(RecordStore, AWriterGivesUpOnALockHeldPastTheTimeout) {
  std::string file = create(known_schema::log);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    char byte = rc == SQLITE_OK ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    sleep(busy_timeout_ms / 1000 + 3);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  run_time_error e = error_of([&] {
    database db = OpenDatabase(file, "log.mdb");
    recordset rs = db.OpenRecordset("log");
    rs.AddNew();
    rs.Collect("CGI_RemoteAddr", "192.0.2.1");
    rs.Update();
  });
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(e.number, err_store_locked);
  EXPECT_NE(e.description.find("'log.mdb' is locked by another process"), std::string::npos) << e.description;
  EXPECT_EQ(count_rows(file, "log"), 0);
}

TEST_F(RecordStore, ConcurrentWritersAllKept) {
  std::string file = create(known_schema::chat);
  constexpr int writers = 8, posts = 25;
  EXPECT_TRUE(each_writer_succeeds(writers, [&](int w) {
    for (int i = 0; i < posts; ++i) {
      database db = OpenDatabase(file, "chat.mdb");
      recordset rs = db.OpenRecordset("CHAT");
      rs.AddNew();
      std::string tag = std::to_string(w) + "-" + std::to_string(i);
      rs.Collect("Name", tag);
      rs.Collect("kakikomi", "text " + tag);
      rs.Collect("Time", current_local_time());
      rs.Update();
      rs.Close();
      db.Close();
    }
  }));
  database db = OpenDatabase(file, "chat.mdb");
  recordset rs = db.OpenRecordset("CHAT");
  rs.Index("PrimaryKey");
  std::set<std::string> names;
  long long expected_id = 1;
  while (!rs.Eof()) {
    EXPECT_EQ(rs.Fields("id").Value, std::to_string(expected_id++));
    std::string name = *rs.Fields("Name").Value;
    EXPECT_EQ(rs.Fields("kakikomi").Value, "text " + name);
    names.insert(name);
    rs.MoveNext();
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(writers * posts));
}

}  // namespace

namespace {

TEST_F(RecordStore, ARunOfReadsSeesOneStateOfTheFile) {
  std::string file = create(known_schema::chat);
  sql(file, "INSERT INTO CHAT (Name) VALUES ('a'), ('b')");
  database db = OpenDatabase(file, "chat.mdb");
  {
    read_transaction reading(db);
    recordset rs = db.OpenRecordset("CHAT");
    sql(file, "INSERT INTO CHAT (Name) VALUES ('c')");  // another process writes meanwhile
    rs.MoveLast();
    EXPECT_EQ(rs.Fields("Name").Value, "b");
    rs.AddNew();
    rs.Collect("Name", "d");
    EXPECT_NE(error_of([&] { rs.Update(); }).number, 0);  // no writing inside a run of reads
    rs.Close();
  }
  recordset rs = db.OpenRecordset("CHAT");
  rs.MoveLast();
  EXPECT_EQ(rs.Fields("Name").Value, "c");
}

}  // namespace

namespace {

// A Seek and the AddNew or Edit that depends on it: saves of one new day at once must not both add it.
void seek_then_store(const std::string& file, const std::string& key, const std::string& note, bool commit) {
  database db = OpenDatabase(file, "calendar.mdb");
  recordset rs = db.OpenRecordset("calendar");
  rs.Index("primarykey");
  write_transaction save(db);
  rs.Seek("=", key);
  if (rs.NoMatch()) {
    rs.AddNew();
    rs.Collect("Date", key);
  } else {
    rs.Edit();
  }
  rs.Collect("caldata", note);
  rs.Update();
  if (commit) save.Commit();
}

TEST_F(RecordStore, AWriteTransactionStoresNothingUnlessCommitted) {
  std::string file = create(known_schema::calendar);
  seek_then_store(file, "19970501.dat", "dropped", false);
  EXPECT_EQ(count_rows(file, "calendar"), 0);
  seek_then_store(file, "19970501.dat", "kept", true);
  seek_then_store(file, "19970501.dat", "dropped", false);
  database db = OpenDatabase(file, "calendar.mdb");
  recordset rs = db.OpenRecordset("calendar");
  EXPECT_EQ(rs.Fields("caldata").Value, "kept");
  EXPECT_EQ(count_rows(file, "calendar"), 1);
}

TEST_F(RecordStore, ConcurrentSeekAndAddOfOneNewKeyAllSucceedInOneRecord) {
  std::string file = create(known_schema::calendar);
  constexpr int writers = 12, rounds = 5;
  for (int round = 0; round < rounds; ++round) {
    std::string key = "2026122" + std::to_string(round) + ".dat";
    EXPECT_TRUE(each_writer_succeeds(writers, [&](int w) { seek_then_store(file, key, "note " + std::to_string(w), true); }))
        << key;
  }
  EXPECT_EQ(count_rows(file, "calendar"), rounds);
}

}  // namespace

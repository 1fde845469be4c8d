// Tests of the recordstore tool: create, check, and import compared with what mdb-export prints.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <limits>
#include <map>
#include <sstream>

#include "cgi_process.h"
#include "import.h"
#include "old_database.h"
#include "recordstore.h"
#include "runtime_error.h"
#include "sample_databases.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;

using testing_cgi::environment;
using testing_cgi::response;
using testing_cgi::sample_database;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs `program` with `arguments` and exactly `env` through the tests' launcher, both outputs captured.
response run(const fs::path& program, std::vector<std::string> arguments, environment env = {}) {
  testing_cgi::request req;
  req.arguments = std::move(arguments);
  req.env = std::move(env);
  req.capture_errors = true;
  return testing_cgi::run(program, req);
}

// Runs the recordstore tool of the build.
response tool(std::vector<std::string> arguments, environment env = {}) {
  return run(testing_cgi::built_program("recordstore"), std::move(arguments), std::move(env));
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/recordstore-tool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// The tests that read the sample old-format files: they say so by name when the samples are missing.
class ToolOnSamples : public testing_cgi::with_sample_databases<Tool> {};

// Records of mdb-export's CSV: text quoted with doubled quotes, records may span lines.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
    } else if (c == '\n') {
      record.push_back(field);
      records.push_back(record);
      record.clear();
      field.clear();
    } else if (c != '\r') {
      field += c;
    }
  }
  if (!field.empty() || !record.empty()) {
    record.push_back(field);
    records.push_back(record);
  }
  return records;
}

// Every record of the table in rowid order, each field as text ("" for Null).
std::vector<std::vector<std::string>> sqlite_rows(const std::string& file, const std::string& table,
                                                  std::vector<std::string>& types) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::string quoted = "\"" + table + "\"";
  types.clear();
  sqlite3_prepare_v2(db, ("SELECT type FROM pragma_table_info('" + table + "')").c_str(), -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) types.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  sqlite3_prepare_v2(db, ("SELECT * FROM " + quoted + " ORDER BY rowid").c_str(), -1, &stmt, nullptr);
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* t = sqlite3_column_text(stmt, i);
      row.emplace_back(t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt, i)) : "");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// A sample file's bytes; a missing sample fails the test, never skips it.
std::string sample_bytes(const std::string& name) {
  std::string bytes = read_all(sample_database(name));
  if (bytes.empty()) ADD_FAILURE() << "missing sample file " << name;
  return bytes;
}

struct byte_patch {
  size_t offset;
  std::string was;  // what the sample holds there: a changed sample fails instead of being patched wrongly
  std::string now;
};

// A fixture made from a sample: its first `size` bytes (all when npos) with the patches applied.
bool write_fixture(const std::string& sample, size_t size, const std::vector<byte_patch>& patches, const std::string& to) {
  std::string bytes = sample_bytes(sample);
  if (bytes.empty()) return false;
  for (const auto& p : patches) {
    if (bytes.compare(p.offset, p.was.size(), p.was) != 0) {
      ADD_FAILURE() << sample << " does not hold the expected bytes at " << p.offset;
      return false;
    }
    bytes.replace(p.offset, p.now.size(), p.now);
  }
  std::ofstream(to, std::ios::binary) << bytes.substr(0, size);
  return true;
}

// A date-time as the old format stores it: a little-endian double.
std::string stored_double(double value) {
  auto bits = std::bit_cast<uint64_t>(value);
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((bits >> (8 * i)) & 0xff);
  return bytes;
}

// Where the two Jet 3 samples of 2 KB pages hold Table1's first rows (data page 31).
constexpr size_t table1_row1_first_text = 31 * 2048 + 2040;     // field A, "a"
constexpr size_t table1_row1_text_offsets = 31 * 2048 + 2044;  // start of A within the row: 0x20
constexpr size_t table1_row1_date = 31 * 2048 + 2024;           // field G, 1981-12-12
constexpr size_t table1_row2_date = 31 * 2048 + 1970;           // field G, 1974-09-21
constexpr size_t table1_row2_first_text = 31 * 2048 + 1986;     // field A, "abcdefg"
constexpr size_t table1_row2_second_text = 31 * 2048 + 1993;    // field B, "hijklmnop"

// The Jet 3 sample of code page 1252 with German text in row 2's A: "Käseöüß".
bool write_umlaut_fixture(const std::string& to) {
  return write_fixture("jet3_jackcess_testV1997.mdb", std::string::npos,
                       {{table1_row2_first_text, "abcdefg", "K\xE4se\xF6\xFC\xDF"}}, to);
}

// Where the Jet 3 sample defines Table1: the type bytes of fields A and B (both text, 0x0A).
constexpr size_t table1_definition = 29 * 2048;
constexpr size_t table1_field_a_type = table1_definition + 0x3b;
constexpr size_t table1_field_b_type = table1_definition + 0x4d;
constexpr size_t table1_data = 31 * 2048;  // a page of 2 KB holding its two rows from its end down

// A memo or OLE value's 12-byte head: the length with the flags (inline, or on a page of its own),
// where it lies (page << 8 | row) when not inline.
std::string long_value_head(size_t length, uint32_t flags, uint32_t page_row = 0) {
  std::string head;
  for (uint32_t word : {static_cast<uint32_t>(length) | flags, page_row, uint32_t{0}}) {
    for (int i = 0; i < 4; ++i) head += static_cast<char>((word >> (8 * i)) & 0xff);
  }
  return head;
}

const std::string memo_text_inline = "Gr\xFC\xDF" "e,\r\n\"zwei\" Zeilen";
std::string memo_text_on_its_page() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Notes \xE4\xF6\xFC \"quoted\" \r\n";
  return text;
}
const std::string ole_row1 = std::string("\x00\x01\xFFOLE", 6);
const std::string ole_row2 = "\x89PNG\r\n";

// The Jet 3 sample with Table1's A made an OLE field and B a memo field, its two rows rewritten:
// row 1 with both values inline, row 2 with an inline OLE value and an 840-byte memo in a row of
// its own (flagged as no record of the table) on page `memo_page`, which is the data page itself
// unless a test points it elsewhere.
bool write_memo_fixture(const std::string& to, uint32_t memo_page = 31) {
  std::string bytes = sample_bytes("jet3_jackcess_testV1997.mdb");
  if (bytes.empty()) return false;
  if (bytes[table1_field_a_type] != 0x0A || bytes[table1_field_b_type] != 0x0A) {
    ADD_FAILURE() << "the sample does not define Table1 as expected";
    return false;
  }
  bytes[table1_field_a_type] = 0x0B;  // OLE
  bytes[table1_field_b_type] = 0x0C;  // memo
  std::string page = bytes.substr(table1_data, 2048);
  // A row: the field count and the fixed fields (32 bytes), A, B, then the end of the data, B's and
  // A's offsets, the number of variable fields, and the null mask (the row's last 2 bytes).
  auto rebuild = [](const std::string& old_row, const std::string& a, const std::string& b) {
    std::string row = old_row.substr(0, 32) + long_value_head(a.size(), 0x80000000) + a;
    auto b_offset = static_cast<char>(row.size());
    row += b;
    row += {static_cast<char>(row.size()), b_offset, '\x20', '\x02'};
    return row + old_row.substr(old_row.size() - 2);
  };
  std::string memo = memo_text_on_its_page();
  std::string row1 = rebuild(page.substr(2008, 40), ole_row1,
                             long_value_head(memo_text_inline.size(), 0x80000000) + memo_text_inline);
  std::string row2 = rebuild(page.substr(1954, 54), ole_row2, long_value_head(memo.size(), 0x40000000, memo_page << 8 | 2));
  size_t start1 = 2048 - row1.size(), start2 = start1 - row2.size(), start3 = start2 - memo.size();
  page.replace(start1, row1.size(), row1);
  page.replace(start2, row2.size(), row2);
  page.replace(start3, memo.size(), memo);
  auto put16 = [&](size_t at, size_t value) {
    page[at] = static_cast<char>(value & 0xff);
    page[at + 1] = static_cast<char>(value >> 8);
  };
  put16(2, start3 - 16);  // free space after the header and its three row offsets
  put16(8, 3);
  put16(10, start1);
  put16(12, start2);
  put16(14, start3 | 0x4000);  // not a record of the table: only the memo's head points at it
  bytes.replace(table1_data, 2048, page);
  std::ofstream(to, std::ios::binary) << bytes;
  return true;
}

// Every character of the Jet 4 sample's row 8: U+0001 to U+00FF, line ends and controls included.
std::string first_255_characters() {
  std::string text;
  for (char32_t c = 1; c <= 0xFF; ++c) append_utf8(text, c);
  return text;
}

TEST_F(Tool, CreateMakesTheMissingFilesOnlyAndCheckFindsThemComplete) {
  { std::ofstream(path("chat.mdb")) << "not mine to touch"; }
  response r = tool({"create", dir_});
  ASSERT_EQ(r.exit_status, 0) << r.errors;
  EXPECT_EQ(r.bytes,
            "calendar.mdb: created\n"
            "chat.mdb: exists, left alone\n"
            "log.mdb: created\n"
            "kansou.mdb: created\n"
            "weed.mdb: created\n");
  EXPECT_EQ(read_all(path("chat.mdb")), "not mine to touch");
  fs::remove(path("chat.mdb"));
  std::string calendar_bytes = read_all(path("calendar.mdb"));
  r = tool({"create", dir_});
  EXPECT_EQ(r.bytes,
            "calendar.mdb: exists, left alone\n"
            "chat.mdb: created\n"
            "log.mdb: exists, left alone\n"
            "kansou.mdb: exists, left alone\n"
            "weed.mdb: exists, left alone\n");
  EXPECT_EQ(read_all(path("calendar.mdb")), calendar_bytes);

  const std::map<std::string, std::string> tables = {{"calendar.mdb", "calendar"}, {"chat.mdb", "CHAT"},
                                                     {"log.mdb", "log"}, {"kansou.mdb", "KANSOU"},
                                                     {"weed.mdb", "雑草"}};
  for (const auto& [file, table] : tables) {
    r = tool({"check", path(file)});
    EXPECT_EQ(r.exit_status, 0) << file << r.errors;
    EXPECT_EQ(r.bytes, file + ":\n  schema of " + file + ": table '" + table + "'\n  complete\n");
  }
  EXPECT_EQ(tool({"create", path("nowhere")}).exit_status, 1);
}

TEST_F(Tool, HelpIsShownWithStatusZeroAndWrongUseWithStatusTwo) {
  for (const std::string option : {"--help", "-h", "help"}) {
    response r = tool({option});
    EXPECT_EQ(r.exit_status, 0) << option;
    EXPECT_EQ(r.bytes.rfind("usage: recordstore create DIR\n", 0), 0u) << r.bytes;
    EXPECT_EQ(r.errors, "");
  }
  for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{{}, {"import", "x"}, {"--nonsense"}}) {
    response r = tool(wrong);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.bytes, "");
    EXPECT_EQ(r.errors.rfind("usage: recordstore create DIR\n", 0), 0u) << r.errors;
  }
}

// On a terminal (here script(1)'s) an import says which table it reads and writes; into a pipe it
// prints its report only.
TEST_F(ToolOnSamples, ImportShowsEachTableOnATerminalOnly) {
  std::string command = testing_cgi::built_program("recordstore").string() + " import " +
                        sample_database("jet3_jackcess_testV1997.mdb") + " " + path("new.mdb");
  response on_terminal = run(testing_cgi::installed_tool("script"), {"-qec", command, "/dev/null"});
  ASSERT_EQ(on_terminal.exit_status, 0) << on_terminal.errors;
  std::string shown = on_terminal.bytes;
  shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
  EXPECT_EQ(shown.rfind("  reading table 'Table1', 1 of 4\n  reading table 'Table2', 2 of 4\n", 0), 0u) << shown;
  EXPECT_NE(shown.find("  writing table 'Table1', 1 of 4 (2 rows)\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  writing table 'Table4', 4 of 4 (0 rows)\nTable1: 2 rows read"), std::string::npos) << shown;
  fs::remove(path("new.mdb"));
  response piped = tool({"import", sample_database("jet3_jackcess_testV1997.mdb"), path("new.mdb")});
  ASSERT_EQ(piped.exit_status, 0);
  EXPECT_EQ(piped.errors, "");
  EXPECT_EQ(piped.bytes.find("reading table"), std::string::npos) << piped.bytes;
}

TEST_F(Tool, CheckSaysWhatIsMissing) {
  std::string file = path("chat.mdb");
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE chat (id INTEGER PRIMARY KEY, name TEXT, Address TEXT, kakikomi TEXT)", nullptr,
               nullptr, nullptr);
  sqlite3_close(db);
  response r = tool({"check", file});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.bytes,
            "chat.mdb:\n"
            "  schema of chat.mdb: table 'chat'\n"
            "  missing: field 'Time' of table 'chat'\n"
            "  missing: index 'PrimaryKey' over 'id' of table 'chat'\n"
            "  incomplete\n");

  std::string other = path("calendar.mdb");
  sqlite3_open(other.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE notes (x TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  r = tool({"check", other});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.bytes,
            "calendar.mdb:\n"
            "  missing: table 'calendar' of the calendar.mdb schema\n"
            "  holds no known schema (tables: 'notes')\n"
            "  incomplete\n");
}

TEST_F(ToolOnSamples, CheckRefusesAnOldFormatFile) {
  for (const std::string sample : {"jet3_jackcess_testV1997.mdb", "jet4_jackcess_testUnicodeCompV2003.mdb"}) {
    response r = tool({"check", sample_database(sample)});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.errors, "recordstore check: '" + sample + "' is an old-format Jet database; convert it with \"recordstore import\"\n");
  }
}

// Each sample file, and one with code page 1252 umlauts: the rows read and written per table equal
// the records mdb-export prints, and every text and date field is the same text.
TEST_F(ToolOnSamples, ImportOfEverySampleMatchesMdbExport) {
  ASSERT_TRUE(write_umlaut_fixture(path("umlauts.mdb")));
  ASSERT_TRUE(write_memo_fixture(path("memo.mdb")));
  const std::vector<std::string> samples = {
      sample_database("jet3_jackcess_testV1997.mdb"), sample_database("jet3_cp932_synthetic.mdb"),
      sample_database("jet4_jackcess_testUnicodeCompV2003.mdb"), path("umlauts.mdb"), path("memo.mdb")};
  for (const auto& old_file : samples) {
    std::string sample = fs::path(old_file).filename();
    SCOPED_TRACE(sample);
    std::string new_file = path(sample + ".new");
    response r = tool({"import", old_file, new_file});
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    response tables = run(testing_cgi::installed_tool("mdb-tables"), {"-1", old_file});
    std::istringstream names(tables.bytes);
    std::string table;
    int table_count = 0;
    while (std::getline(names, table)) {
      if (table.empty()) continue;
      ++table_count;
      SCOPED_TRACE(table);
      environment env;
      if (sample.find("cp932") != std::string::npos) env = {{"MDB_JET3_CHARSET", "CP932"}};
      response exported = run(testing_cgi::installed_tool("mdb-export"),
                              {"-b", "strip", "-T", "%Y-%m-%d %H:%M:%S", old_file, table}, env);
      ASSERT_EQ(exported.exit_status, 0);
      auto csv = parse_csv(exported.bytes);
      ASSERT_FALSE(csv.empty());
      size_t expected_rows = csv.size() - 1;  // the header line
      std::string counts = "\n" + table + ": " + std::to_string(expected_rows) + " rows read, " +
                           std::to_string(expected_rows) + " written\n";
      EXPECT_NE(("\n" + r.bytes).find(counts), std::string::npos) << r.bytes;
      std::vector<std::string> types;
      auto rows = sqlite_rows(new_file, table, types);
      ASSERT_EQ(rows.size(), expected_rows);
      for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(csv[i + 1].size(), types.size());
        for (size_t c = 0; c < types.size(); ++c) {
          if (types[c] == "TEXT") {
            EXPECT_EQ(rows[i][c], csv[i + 1][c]) << "row " << i << " field " << csv[0][c];
          }
        }
      }
    }
    EXPECT_GT(table_count, 0);
  }
}

TEST_F(ToolOnSamples, ImportDecodesJapaneseTextAndDates) {
  std::string new_file = path("cp932.mdb");
  response r = tool({"import", sample_database("jet3_cp932_synthetic.mdb"), new_file});
  ASSERT_EQ(r.exit_status, 0) << r.errors;
  EXPECT_NE(r.bytes.find("Table1: 5 rows read, 5 written\n  note: the old file's header counts 2 rows\n"), std::string::npos)
      << r.bytes;
  database db = OpenDatabase(new_file, "cp932.mdb");
  recordset rs = db.OpenRecordset("table1");
  struct expected_row {
    std::string a;
    std::optional<std::string> b;
    std::string g, i;
  };
  const std::vector<expected_row> expected = {
      {"a", "b", "1981-12-12 00:00:00", "0"},
      {"abcdefg", "hijklmnop", "1974-09-21 00:00:00", "1"},
      {"日本語の日記", "感想：とても良かった～！ ＼(^o^)／ C:\\path ~user", "2025-01-01 18:00:00", "1"},
      {"丸数字①と㈱", "半角ｶﾅ テスト", "2000-01-01 00:00:00", "0"},
      {"NULLテスト", std::nullopt, "1899-12-31 00:00:00", "1"},
  };
  for (const auto& row : expected) {
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Fields("A").Value, row.a);
    EXPECT_EQ(rs.Fields("B").Value, row.b);
    EXPECT_EQ(rs.Fields("G").Value, row.g);
    EXPECT_EQ(rs.Fields("I").Value, row.i);
    rs.MoveNext();
  }
  EXPECT_TRUE(rs.Eof());
  rs.Close();

  // Jet 4 stores UCS-2, most of it in "unicode compression": every row whole, line ends included.
  std::string unicode = path("unicode.mdb");
  r = tool({"import", sample_database("jet4_jackcess_testUnicodeCompV2003.mdb"), unicode});
  ASSERT_EQ(r.exit_status, 0) << r.errors;
  EXPECT_NE(r.bytes.find("Jet 4, code page"), std::string::npos) << r.bytes;
  database db2 = OpenDatabase(unicode, "unicode.mdb");
  recordset rows = db2.OpenRecordset("Table");
  std::map<std::string, std::optional<std::string>> by_id;
  for (; !rows.Eof(); rows.MoveNext()) by_id[rows.Fields("ID").Value.value_or("")] = rows.Fields("Unicode").Value;
  EXPECT_EQ(by_id.size(), 8u);
  EXPECT_EQ(by_id["1"], "only ascii chars");
  EXPECT_EQ(by_id["2"], "ääkkösiä");
  EXPECT_EQ(by_id["3"], "Мир");
  EXPECT_EQ(by_id["5"], "漢字仮名交じり文");
  EXPECT_EQ(by_id["7"], "ümlaut");
  EXPECT_EQ(by_id["8"], first_255_characters());
}

TEST_F(ToolOnSamples, ImportOfAnUnreadableFileWritesNothing) {
  { std::ofstream(path("text.mdb")) << "just text"; }
  ASSERT_TRUE(write_fixture("jet3_jackcess_testV1997.mdb", 38912, {}, path("cut.mdb")));
  struct refused {
    std::string old_name;
    std::string message;
  };
  const std::vector<refused> cases = {
      {"text.mdb", "recordstore import: text.mdb is not an old-format Jet database\n"},
      {"missing.mdb", "recordstore import: Could not open missing.mdb\n"},
      {"cut.mdb", "recordstore import: Could not read table 'Table1' of cut.mdb\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_name);
    response r = tool({"import", path(c.old_name), path("new.mdb")});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(path("new.mdb")));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // no temporary left
}

TEST_F(ToolOnSamples, ImportIntoAnExistingFileOnlyIntoEmptyTables) {
  std::string target = path("weed.mdb");
  ASSERT_EQ(tool({"create", dir_}).exit_status, 0);
  std::string old_file = sample_database("jet3_jackcess_testV1997.mdb");
  response r = tool({"import", old_file, target});
  ASSERT_EQ(r.exit_status, 0) << r.errors;
  r = tool({"import", old_file, target});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.errors, "recordstore import: Table 'Table1' of weed.mdb already holds 2 records: import only into an empty table\n");
  std::vector<std::string> types;
  EXPECT_EQ(sqlite_rows(target, "Table1", types).size(), 2u);
  EXPECT_EQ(tool({"check", target}).exit_status, 0);  // the weed table is still there, untouched

  r = tool({"import", old_file, sample_database("jet3_cp932_synthetic.mdb")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.errors.find("old-format Jet database"), std::string::npos) << r.errors;
}

// The tables the programs use get exactly their schema, whatever the letter case in the old file.
TEST_F(Tool, KnownTablesGetTheirSchema) {
  old_database old;
  old_table chat;
  chat.name = "chat";
  chat.columns = {{"ID", column_kind::integer, true},
                  {"Name", column_kind::text},
                  {"address", column_kind::text},
                  {"kakikomi", column_kind::text},
                  {"Time", column_kind::datetime},
                  {"color", column_kind::integer}};
  chat.rows = {{"3", "名前", "a@example.com", "こんにちは", "1997-05-01 12:00:00", "2"},
               {"7", "x", std::nullopt, "two\r\nlines", "1999-12-31 23:59:59", std::nullopt}};
  chat.stored_row_count = 2;
  old_table calendar;
  calendar.name = "Calendar";
  calendar.columns = {{"Date", column_kind::text}, {"caldata", column_kind::text}};
  calendar.rows = {{"19970501.dat", "メモ"}};
  calendar.stored_row_count = 1;
  old.tables = {chat, calendar};
  run_time_error clash = [&] {
    try {
      write_tables(old, path("both.mdb"), "both.mdb");
    } catch (const run_time_error& e) {
      return e;
    }
    return run_time_error{0, ""};
  }();
  EXPECT_EQ(clash.description,
            "Table 'calendar' cannot go into both.mdb beside 'CHAT' (both have an index named 'primarykey'): import "
            "each into its own file (calendar.mdb, chat.mdb)");
  EXPECT_FALSE(fs::exists(path("both.mdb")));

  old_table weed;
  weed.name = "雑草";
  weed.columns = {{"学名", column_kind::text}, {"bayer", column_kind::text}, {"HTML2", column_kind::text}};
  weed.rows = {{"Poa annua", "POAAN", "poa.htm"}};
  weed.stored_row_count = 1;
  old.tables = {chat, weed};

  std::string file = path("all.mdb");
  std::vector<table_report> reports;
  try {
    reports = write_tables(old, file, "all.mdb");
  } catch (const run_time_error& e) {
    FAIL() << e.description;
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].new_name, "CHAT");
  EXPECT_EQ(reports[0].rows_written, 2);
  EXPECT_EQ(reports[0].notes, std::vector<std::string>{"field 'color' is not in the schema: kept"});
  EXPECT_EQ(reports[1].new_name, "雑草");
  EXPECT_EQ(reports[1].notes, (std::vector<std::string>{"field '和名' is not in the old table: left Null",
                                                        "field '米名' is not in the old table: left Null"}));

  database db = OpenDatabase(file, "all.mdb");
  recordset rs = db.OpenRecordset("CHAT");
  rs.Index("PrimaryKey");
  rs.Seek("=", 7);
  ASSERT_FALSE(rs.NoMatch());
  EXPECT_EQ(rs.Fields("kakikomi").Value, "two\r\nlines");
  EXPECT_EQ(rs.Fields("address").Value, std::nullopt);
  rs.AddNew();
  rs.Collect("Name", "new");
  rs.Update();
  rs.MoveLast();
  EXPECT_EQ(rs.Fields("id").Value, "8");  // numbering goes on after the imported ids
  rs.Close();
  recordset weeds = db.OpenRecordset("雑草", recordset_type::dynaset, recordset_option::read_only);
  weeds.FindFirst("bayer LIKE 'poa*'");
  EXPECT_EQ(weeds.Fields("HTML2").Value, "poa.htm");
  EXPECT_EQ(weeds.Fields("和名").Value, std::nullopt);
  weeds.Close();
  db.Close();
  check_result check = check_file(file, "all.mdb");
  EXPECT_TRUE(check.complete);
  EXPECT_EQ(check.schemas.size(), 2u);
}

// A file cut anywhere its tables live fails, naming what could not be read, and leaves the target
// as it was: none when there was none, the same bytes when there was one.
TEST_F(ToolOnSamples, ImportOfAFileCutShortFailsAndLeavesTheTargetAsItWas) {
  struct cut_case {
    std::string sample;
    size_t size;
    std::string message;
    std::vector<byte_patch> patches = {};
  };
  const std::string damaged = " (the file is cut short or damaged)\n";
  const std::vector<cut_case> cases = {
      {"jet3_jackcess_testV1997.mdb", 12288, "the table list of cut.mdb: 0 rows read, its header counts 22" + damaged},
      {"jet3_jackcess_testV1997.mdb", 14336, "the table list of cut.mdb: page 18 cannot be read (0 rows read before it)" + damaged},
      {"jet3_jackcess_testV1997.mdb", 37888, "the table list of cut.mdb: page 18 is not whole" + damaged},
      {"jet3_jackcess_testV1997.mdb", 61440, "table 'Table1' of cut.mdb: 0 rows read, its header counts 2" + damaged},
      {"jet3_jackcess_testV1997.mdb", 64512, "table 'Table1' of cut.mdb: page 31 is not whole" + damaged},
      {"jet3_jackcess_testV1997.mdb", 71680, "the fields of table 'Table2' of cut.mdb: field 42 has no name" + damaged},
      {"jet3_jackcess_testV1997.mdb", 90112, "the fields of table 'Table2' of cut.mdb: field 43 has no name" + damaged},
      {"jet3_cp932_synthetic.mdb", 64512, "table 'Table1' of cut.mdb: page 31 is not whole" + damaged},
      {"jet4_jackcess_testUnicodeCompV2003.mdb", 28672, "the table list of cut.mdb: page 17 cannot be read (0 rows read before it)" + damaged},
      {"jet4_jackcess_testUnicodeCompV2003.mdb", 71680, "the table list of cut.mdb: page 17 is not whole" + damaged},
      {"jet4_jackcess_testUnicodeCompV2003.mdb", 221184, "table 'Table' of cut.mdb: 0 rows read, its header counts 8" + damaged},
      {"jet4_jackcess_testUnicodeCompV2003.mdb", 226304, "table 'Table' of cut.mdb: page 55 is not whole" + damaged},
      // Rows lost from a table that has some left: its header counts one more than it holds.
      {"jet3_jackcess_testV1997.mdb", std::string::npos, "table 'Table1' of cut.mdb: 2 rows read, its header counts 3" + damaged,
       {{table1_definition + 12, std::string("\x02\0\0\0", 4), std::string("\x03\0\0\0", 4)}}},
  };
  ASSERT_EQ(tool({"create", dir_}).exit_status, 0);
  std::string existing = path("weed.mdb");
  std::string existing_bytes = read_all(existing);
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample + " cut at " + std::to_string(c.size));
    ASSERT_TRUE(write_fixture(c.sample, c.size, c.patches, path("cut.mdb")));
    std::vector<std::string> before = files();
    for (const std::string& target : {path("new.mdb"), existing}) {
      response r = tool({"import", path("cut.mdb"), target});
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_NE(r.errors.find("recordstore import: Could not read " + c.message), std::string::npos) << r.errors;
      EXPECT_EQ(r.bytes, "");
      EXPECT_EQ(files(), before);  // no new file, no temporary left
      EXPECT_EQ(read_all(existing), existing_bytes);
    }
  }
}

// Where the row's null mask says present and the stored length is 0, the text is empty, not Null;
// dates before 1899-12-30 count their days backwards and their time forwards.
TEST_F(ToolOnSamples, ImportKeepsEmptyTextApartFromNullAndReadsEveryDate) {
  std::string fixture = path("values.mdb");
  ASSERT_TRUE(write_fixture("jet3_cp932_synthetic.mdb", std::string::npos,
                            {{table1_row1_text_offsets, "\x20", "\x21"},  // A of row 1 starts where B does: empty
                             {table1_row1_date, stored_double(29932), stored_double(-34534)},
                             {table1_row2_date, stored_double(27293), stored_double(-1.1)}},
                            fixture));
  std::string new_file = path("new.mdb");
  response r = tool({"import", fixture, new_file});
  ASSERT_EQ(r.exit_status, 0) << r.errors;
  database db = OpenDatabase(new_file, "new.mdb");
  recordset rs = db.OpenRecordset("Table1");
  struct expected_row {
    std::optional<std::string> a, b;
    std::string g;
  };
  const std::vector<expected_row> expected = {
      {"", "b", "1805-06-12 00:00:00"},
      {"abcdefg", "hijklmnop", "1899-12-29 02:24:00"},
      {"日本語の日記", "感想：とても良かった～！ ＼(^o^)／ C:\\path ~user", "2025-01-01 18:00:00"},
      {"丸数字①と㈱", "半角ｶﾅ テスト", "2000-01-01 00:00:00"},
      {"NULLテスト", std::nullopt, "1899-12-31 00:00:00"},
  };
  for (const auto& row : expected) {
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Fields("A").Value, row.a);
    EXPECT_EQ(rs.Fields("B").Value, row.b);
    EXPECT_EQ(rs.Fields("G").Value, row.g);
    rs.MoveNext();
  }
  EXPECT_TRUE(rs.Eof());
}

// The file's header names its code page; what the caller's environment says to libmdb changes nothing.
TEST_F(ToolOnSamples, ImportDecodesTextByTheHeadersCodePageWhateverTheEnvironmentSays) {
  ASSERT_TRUE(write_fixture("jet3_jackcess_testV1997.mdb", std::string::npos, {{table1_row1_first_text, "a", "\xA3"}},
                            path("pound.mdb")));
  ASSERT_TRUE(write_umlaut_fixture(path("umlauts.mdb")));
  struct decode_case {
    std::string old_file;
    std::pair<std::string, std::string> variable;  // what the caller's environment says to libmdb
    std::string table, field, expected;  // one of the field's values
  };
  const std::vector<decode_case> cases = {
      {path("pound.mdb"), {"MDB_JET3_CHARSET", "CP932"}, "Table1", "A", "£"},
      {path("umlauts.mdb"), {"MDB_JET3_CHARSET", "CP932"}, "Table1", "A", "Käseöüß"},
      {sample_database("jet3_cp932_synthetic.mdb"), {"MDB_JET3_CHARSET", "CP1252"}, "Table1", "A", "丸数字①と㈱"},
      {sample_database("jet3_cp932_synthetic.mdb"), {"MDBICONV", "ISO-8859-1"}, "Table1", "B", "感想：とても良かった～！ ＼(^o^)／ C:\\path ~user"},
      {sample_database("jet4_jackcess_testUnicodeCompV2003.mdb"), {"MDBICONV", "ISO-8859-1"}, "Table", "Unicode", "漢字仮名交じり文"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_file + " with " + c.variable.first + "=" + c.variable.second);
    std::string new_file = path("new.mdb");
    fs::remove(new_file);
    response r = tool({"import", c.old_file, new_file}, {c.variable});
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    database db = OpenDatabase(new_file, "new.mdb");
    recordset rs = db.OpenRecordset(c.table);
    std::vector<std::string> values;
    for (; !rs.Eof(); rs.MoveNext()) values.push_back(rs.Fields(c.field).Value.value_or("(Null)"));
    rs.Close();
    db.Close();
    EXPECT_NE(std::find(values.begin(), values.end(), c.expected), values.end()) << ::testing::PrintToString(values);
  }
}

// Code page 1252 text keeps every byte: the five bytes iconv refuses (81, 8D, 8F, 90, 9D) come out
// as the characters Windows reads them as, U+0081 and so on, and the rest of 80 to 9F as their signs.
TEST_F(ToolOnSamples, ImportKeepsEveryByteOfCodePage1252Text) {
  ASSERT_TRUE(write_fixture("jet3_jackcess_testV1997.mdb", std::string::npos,
                            {{table1_row2_first_text, "abcdefg", "\x80\x8A\x8C\x8E\x9A\x9C\x9E"},
                             {table1_row2_second_text, "hijklmnop", "\x81\x8D\x8F\x90\x9D\x9F\xA3\xFF\x7F"}},
                            path("bytes.mdb")));
  response r = tool({"import", path("bytes.mdb"), path("new.mdb")});
  ASSERT_EQ(r.exit_status, 0) << r.errors;
  database db = OpenDatabase(path("new.mdb"), "new.mdb");
  recordset rs = db.OpenRecordset("Table1");
  rs.MoveNext();
  ASSERT_FALSE(rs.Eof());
  EXPECT_EQ(rs.Fields("A").Value, "€ŠŒŽšœž");
  EXPECT_EQ(rs.Fields("B").Value, "\u0081\u008D\u008F\u0090\u009DŸ£ÿ\x7F");
}

// Memo text (inline, and 840 bytes in a row of their own) keeps its line ends, quotes and umlauts;
// OLE values keep their bytes, NUL included. A memo whose page cannot be read fails the import.
TEST_F(ToolOnSamples, ImportReadsMemoAndOleValuesWhereverTheyLie) {
  ASSERT_TRUE(write_memo_fixture(path("memo.mdb")));
  response r = tool({"import", path("memo.mdb"), path("new.mdb")});
  ASSERT_EQ(r.exit_status, 0) << r.errors;
  EXPECT_NE(r.bytes.find("Table1: 2 rows read, 2 written\n"), std::string::npos) << r.bytes;
  std::vector<std::string> types;
  auto rows = sqlite_rows(path("new.mdb"), "Table1", types);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0], "BLOB");
  EXPECT_EQ(types[1], "TEXT");
  EXPECT_EQ(rows[0][0], ole_row1);
  EXPECT_EQ(rows[0][1], "Grüße,\r\n\"zwei\" Zeilen");
  EXPECT_EQ(rows[1][0], ole_row2);
  std::string notes;
  for (int i = 0; i < 40; ++i) notes += "Notes äöü \"quoted\" \r\n";
  EXPECT_EQ(rows[1][1], notes);

  for (uint32_t elsewhere : {50u, 300u}) {  // a page of another kind, a page past the end
    SCOPED_TRACE("the memo on page " + std::to_string(elsewhere));
    ASSERT_TRUE(write_memo_fixture(path("lost.mdb"), elsewhere));
    r = tool({"import", path("lost.mdb"), path("lost-new.mdb")});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.errors.find("recordstore import: Could not read table 'Table1' of lost.mdb: field 'B' of row 2 lies on "
                            "pages that cannot be read (the file is cut short or damaged)\n"),
              std::string::npos)
        << r.errors;
    EXPECT_FALSE(fs::exists(path("lost-new.mdb")));
  }
}

TEST(StoredValues, CodePage1252MapsEachByteFrom80To9F) {
  std::string latin1;
  for (char32_t c = 0x7E; c <= 0xA1; ++c) append_utf8(latin1, c);
  EXPECT_EQ(windows_1252_text(latin1),
            "~\x7F€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F\u0090‘’“”•–—˜™š›œ\u009DžŸ\u00A0¡");
  EXPECT_EQ(windows_1252_text("\xC2"), "\xC2");  // a lead byte at the end stays as it is
  EXPECT_EQ(windows_1252_text("日本"), "日本");
}

TEST(StoredValues, DatesCountDaysFrom18991230WithTheTimeAsTheFractionsAbsoluteValue) {
  struct date_case {
    double stored;
    std::optional<std::string> text;
  };
  const std::vector<date_case> cases = {
      {0, "1899-12-30 00:00:00"},
      {1, "1899-12-31 00:00:00"},
      {-1, "1899-12-29 00:00:00"},
      {-1.1, "1899-12-29 02:24:00"},
      {-0.25, "1899-12-30 06:00:00"},  // no whole day to count back: the time of 1899-12-30
      {-34534, "1805-06-12 00:00:00"},
      {-36522.75, "1800-01-01 18:00:00"},
      {2.5, "1900-01-01 12:00:00"},
      {29932, "1981-12-12 00:00:00"},
      {45658.75, "2025-01-01 18:00:00"},
      {45658.999999999, "2025-01-02 00:00:00"},  // the second rounds up into the next day
      {-1.999999999, "1899-12-30 00:00:00"},      // before 1899 too
      {-657434, "0100-01-01 00:00:00"},
      {2958465.999988426, "9999-12-31 23:59:59"},
      {-657435, std::nullopt},
      {2958466, std::nullopt},
      {2958465.9999999, std::nullopt},  // rounds to the year 10000
      {1e300, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(date_text(c.stored), c.text) << c.stored;
}

TEST(StoredValues, GuidsAreWrittenFromTheirSixteenBytes) {
  const unsigned char stored[16] = {0x6A, 0x27, 0x39, 0x8E, 0xA8, 0xBC, 0xC4, 0x4A,
                                    0x89, 0x1E, 0x49, 0x91, 0x1D, 0x84, 0x38, 0xDD};
  EXPECT_EQ(guid_text(stored), "{8E39276A-BCA8-4AC4-891E-49911D8438DD}");
  const unsigned char zero[16] = {};
  EXPECT_EQ(guid_text(zero), "{00000000-0000-0000-0000-000000000000}");
}

}  // namespace

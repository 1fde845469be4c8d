// Fuzzes the record store's FindFirst/FindNext criteria parser and pattern matcher over a real file.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "fuzz_support.h"
#include "osmiva.h"
#include "recordstore.h"
#include "schemas.h"

void app_main() {}

namespace {

std::string database_path;

// A weed table of a few varied rows, created once for the whole run in a private directory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir = std::string(base) + "/quorel-fuzz-criteria-XXXXXX";
  if (!mkdtemp(dir.data())) property_failed("mkdtemp");
  database_path = dir + "/weed.mdb";
  create_database_file(database_path, "weed.mdb", known_schema::weed);
  sqlite3* db = nullptr;
  if (sqlite3_open(database_path.c_str(), &db) != SQLITE_OK) property_failed("sqlite3_open");
  const char* rows =
      "INSERT INTO 雑草 VALUES ('edited', 'x', 'y', 'EDIT', '1'), ('Poa annua', 'スズメノカタビラ', "
      "'annual bluegrass', 'POAAN', '2'), ('a*b?c#[d]', '雑草です', '', 'X1', '3'), "
      "(NULL, '', 'ａｂｃ', '12345', '4'), ('x%y_z', 'ｶﾞ', '[!]', '-', '5')";
  if (sqlite3_exec(db, rows, nullptr, nullptr, nullptr) != SQLITE_OK) property_failed("filling the table");
  sqlite3_close(db);
  atexit([] {
    unlink(database_path.c_str());
    rmdir(database_path.substr(0, database_path.rfind('/')).c_str());
  });
  return 0;
}

database& open_store() {
  static std::optional<database> db;
  if (!db) db.emplace(OpenDatabase(database_path, "weed.mdb"));
  return *db;
}

bool holds_none_of(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) == std::string_view::npos;
}

// Sets the first record's 学名 to `value` (one transaction, so only when the input asks for it).
void store_first_name(const std::string& value) {
  recordset table = open_store().OpenRecordset("雑草");
  table.MoveFirst();
  table.Edit();
  table.Collect("学名", value);
  table.Update();
  table.Close();
}

}  // namespace

// Input: the criteria, then optionally a NUL and a text stored as the first record's 学名 first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  split_input parts = split_at_nul(data, size);
  std::string criteria(parts.first);
  std::string value(parts.second);
  if (!value.empty()) store_first_name(value);

  recordset rs = open_store().OpenRecordset("雑草", recordset_type::dynaset, recordset_option::read_only);
  try {
    rs.FindFirst(criteria);
    for (int k = 0; k < 6 && !rs.NoMatch(); ++k) {
      (void)rs.Fields("学名");
      rs.FindNext(criteria);
    }
  } catch (const run_time_error& error) {
    if (error.number != err_store_bad_criteria && error.number != err_store_field_not_found) {
      std::fprintf(stderr, "%d %s\n", error.number, error.description.c_str());
      property_failed("criteria refused with an unexpected error");
    }
  }

  // A text without wildcards, apostrophes or NUL, used as its own pattern, finds its record.
  if (!value.empty() && is_valid_utf8(value) && holds_none_of(value, std::string_view("*?#[']\0", 7))) {
    rs.FindFirst("学名 LIKE '" + value + "'");
    if (rs.NoMatch()) property_failed("a text did not match itself as a pattern");
  }
  rs.Close();
  return 0;
}

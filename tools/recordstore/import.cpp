// Copying old tables into a record store file in one transaction, and comparing a file with the known schemas.
#include "import.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "runtime_error.h"

namespace {

constexpr int busy_timeout_ms = 10000;

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string in_quotes(const std::string& name) { return "'" + name + "'"; }

// One SQLite connection of the tool; errors name the file as shown.
struct sql_file {
  sqlite3* db = nullptr;
  std::string shown;
  sql_file(const std::string& path, const std::string& shown_name, int flags) : shown(shown_name) {
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) fail("open");
    sqlite3_busy_timeout(db, busy_timeout_ms);
  }
  ~sql_file() { sqlite3_close_v2(db); }
  sql_file(const sql_file&) = delete;
  sql_file& operator=(const sql_file&) = delete;

  [[noreturn]] void fail(const std::string& what) const {
    raise_error(err_store_engine, "Could not " + what + " in " + shown + " (" + (db ? sqlite3_errmsg(db) : "out of memory") + ")");
  }
  void exec(const std::string& sql, const std::string& what) const {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(what);
  }
};

struct stmt {
  sqlite3_stmt* s = nullptr;
  stmt(const sql_file& file, const std::string& sql, const std::string& what) {
    if (sqlite3_prepare_v2(file.db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) file.fail(what);
  }
  ~stmt() { sqlite3_finalize(s); }
  stmt(const stmt&) = delete;
  stmt& operator=(const stmt&) = delete;
  std::string text(int column) const {
    const unsigned char* t = sqlite3_column_text(s, column);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, column)) : "";
  }
};

// The name of the table as the file spells it, when it holds one of that name (ASCII case ignored).
std::optional<std::string> find_table(const sql_file& file, const std::string& name) {
  stmt q(file, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE", "read the tables");
  sqlite3_bind_text(q.s, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(q.s) == SQLITE_ROW) return q.text(0);
  return std::nullopt;
}

struct sql_column {
  std::string name;
  std::string type;
  bool primary_key = false;
};

std::vector<sql_column> table_columns(const sql_file& file, const std::string& table) {
  stmt q(file, "SELECT name, type, pk FROM pragma_table_info(?1)", "read the fields of " + in_quotes(table));
  sqlite3_bind_text(q.s, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  std::vector<sql_column> columns;
  while (sqlite3_step(q.s) == SQLITE_ROW) columns.push_back({q.text(0), q.text(1), sqlite3_column_int(q.s, 2) > 0});
  return columns;
}

struct sql_index {
  std::string name;
  bool unique = false;
  std::vector<std::string> columns;
};

std::vector<sql_index> table_indexes(const sql_file& file, const std::string& table) {
  std::vector<sql_index> indexes;
  {
    stmt q(file, "SELECT name, \"unique\" FROM pragma_index_list(?1) WHERE origin = 'c'", "read the indexes");
    sqlite3_bind_text(q.s, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(q.s) == SQLITE_ROW) indexes.push_back({q.text(0), sqlite3_column_int(q.s, 1) != 0, {}});
  }
  for (auto& index : indexes) {
    stmt q(file, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", "read the indexes");
    sqlite3_bind_text(q.s, 1, index.name.data(), static_cast<int>(index.name.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(q.s) == SQLITE_ROW) index.columns.push_back(q.text(0));
  }
  return indexes;
}

const char* sql_type(column_kind kind) {
  switch (kind) {
    case column_kind::boolean:
    case column_kind::integer: return "INTEGER";
    case column_kind::real: return "REAL";
    case column_kind::numeric: return "NUMERIC";
    case column_kind::binary: return "BLOB";
    case column_kind::datetime:
    case column_kind::text: break;
  }
  return "TEXT";
}

void bind_value(sqlite3_stmt* s, int index, column_kind kind, const std::optional<std::string>& value) {
  if (!value) {
    sqlite3_bind_null(s, index);
    return;
  }
  const std::string& v = *value;
  char* end = nullptr;
  switch (kind) {
    case column_kind::boolean:
    case column_kind::integer: {
      long long n = std::strtoll(v.c_str(), &end, 10);
      if (!v.empty() && end == v.c_str() + v.size()) {
        sqlite3_bind_int64(s, index, n);
        return;
      }
      break;
    }
    case column_kind::real: {
      double d = std::strtod(v.c_str(), &end);
      if (!v.empty() && end == v.c_str() + v.size()) {
        sqlite3_bind_double(s, index, d);
        return;
      }
      break;
    }
    case column_kind::binary:
      sqlite3_bind_blob(s, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      return;
    default:
      break;
  }
  sqlite3_bind_text(s, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Index names are shared by the whole file: "primarykey" of calendar and "PrimaryKey" of CHAT
// cannot live side by side, as the two tables never did.
void refuse_index_clash(const sql_file& file, known_schema schema) {
  const char* index = schema == known_schema::calendar ? "primarykey" : schema == known_schema::chat ? "PrimaryKey" : nullptr;
  if (!index) return;
  stmt q(file, "SELECT tbl_name FROM sqlite_schema WHERE type = 'index' AND name = ?1 COLLATE NOCASE", "read the indexes");
  sqlite3_bind_text(q.s, 1, index, -1, SQLITE_STATIC);
  if (sqlite3_step(q.s) != SQLITE_ROW) return;
  std::string other = q.text(0);
  std::optional<known_schema> other_schema = schema_of_table(other);
  raise_error(err_store_invalid_argument,
              "Table " + in_quotes(schema_table_name(schema)) + " cannot go into " + file.shown + " beside " +
                  in_quotes(other) + " (both have an index named " + in_quotes(index) + "): import each into its own file" +
                  (other_schema ? " (" + schema_file_name(schema) + ", " + schema_file_name(*other_schema) + ")" : ""));
}

table_report write_table(const sql_file& file, const old_table& old) {
  table_report report;
  report.old_name = old.name;
  report.schema = schema_of_table(old.name);
  report.rows_read = static_cast<long long>(old.rows.size());
  if (old.stored_row_count != report.rows_read) {
    report.notes.push_back("the old file's header counts " + std::to_string(old.stored_row_count) + " rows");
  }
  std::string wanted = report.schema ? schema_table_name(*report.schema) : old.name;
  std::optional<std::string> existing = find_table(file, wanted);
  if (existing) {
    stmt count(file, "SELECT count(*) FROM " + quoted(*existing), "count the records of " + in_quotes(*existing));
    sqlite3_step(count.s);
    long long n = sqlite3_column_int64(count.s, 0);
    if (n > 0) {
      raise_error(err_store_invalid_argument, "Table " + in_quotes(*existing) + " of " + file.shown + " already holds " +
                                                  std::to_string(n) + " records: import only into an empty table");
    }
    report.new_name = *existing;
  } else if (report.schema) {
    report.new_name = wanted;
    refuse_index_clash(file, *report.schema);
    file.exec(schema_sql(*report.schema), "create table " + in_quotes(wanted));
  } else {
    report.new_name = wanted;
    std::string sql = "CREATE TABLE " + quoted(wanted) + " (";
    for (size_t i = 0; i < old.columns.size(); ++i) {
      sql += (i ? ", " : "") + quoted(old.columns[i].name) + " " + sql_type(old.columns[i].kind);
    }
    file.exec(sql + ")", "create table " + in_quotes(wanted));
  }

  std::vector<sql_column> columns = table_columns(file, report.new_name);
  std::vector<std::string> targets;  // per old column, the field it goes to
  for (const auto& column : old.columns) {
    std::string target;
    for (const auto& c : columns) {
      if (same_name(c.name, column.name)) target = c.name;
    }
    if (target.empty()) {
      file.exec("ALTER TABLE " + quoted(report.new_name) + " ADD COLUMN " + quoted(column.name) + " " +
                    sql_type(column.kind),
                "add field " + in_quotes(column.name));
      target = column.name;
      if (report.schema) report.notes.push_back("field " + in_quotes(column.name) + " is not in the schema: kept");
    }
    targets.push_back(target);
  }
  for (const auto& c : columns) {
    bool mapped = false;
    for (const auto& t : targets) mapped = mapped || t == c.name;
    if (!mapped) {
      report.notes.push_back("field " + in_quotes(c.name) + " is not in the old table: " +
                             (c.primary_key && same_name(c.type, "INTEGER") ? "numbered anew" : "left Null"));
    }
  }
  if (old.columns.empty()) return report;

  std::string names, marks;
  for (size_t i = 0; i < targets.size(); ++i) {
    names += (i ? ", " : "") + quoted(targets[i]);
    marks += i ? ", ?" : "?";
  }
  stmt insert(file, "INSERT INTO " + quoted(report.new_name) + " (" + names + ") VALUES (" + marks + ")",
              "write table " + in_quotes(report.new_name));
  for (const auto& row : old.rows) {
    for (size_t i = 0; i < old.columns.size(); ++i) bind_value(insert.s, static_cast<int>(i) + 1, old.columns[i].kind, row[i]);
    if (sqlite3_step(insert.s) != SQLITE_DONE) {
      std::string why = sqlite3_errmsg(file.db);
      raise_error(err_store_engine, "Could not write record " + std::to_string(report.rows_written + 1) + " of table " +
                                        in_quotes(report.new_name) + " in " + file.shown + " (" + why + ")");
    }
    report.rows_written += sqlite3_changes(file.db);
    sqlite3_reset(insert.s);
  }
  return report;
}

void remove_database_files(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
}

}  // namespace

std::string schema_table_name(known_schema schema) {
  switch (schema) {
    case known_schema::calendar: return "calendar";
    case known_schema::chat: return "CHAT";
    case known_schema::log: return "log";
    case known_schema::kansou: return "KANSOU";
    case known_schema::weed: return "雑草";
  }
  return "";
}

std::optional<known_schema> schema_of_table(const std::string& table) {
  for (known_schema schema : all_known_schemas) {
    if (same_name(schema_table_name(schema), table)) return schema;
  }
  return std::nullopt;
}

std::vector<table_report> write_tables(const old_database& old, const std::string& new_path,
                                       const std::string& new_shown) {
  struct stat st {};
  bool exists = lstat(new_path.c_str(), &st) == 0;
  if (exists) {
    database probe = OpenDatabase(new_path, new_shown);  // refuses an old-format or foreign file
    probe.Close();
  }
  std::random_device random;
  std::string target = exists ? new_path : new_path + ".import-" + std::to_string(getpid()) + "-" + std::to_string(random());
  std::vector<table_report> reports;
  try {
    sql_file file(target, new_shown, SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE));
    if (!exists) file.exec("PRAGMA journal_mode = WAL", "set up");
    file.exec("BEGIN IMMEDIATE", "start writing");
    try {
      for (const auto& table : old.tables) reports.push_back(write_table(file, table));
      file.exec("COMMIT", "finish writing");
    } catch (...) {
      sqlite3_exec(file.db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  } catch (...) {
    if (!exists) remove_database_files(target);
    throw;
  }
  if (!exists) {
    if (link(target.c_str(), new_path.c_str()) != 0) {
      int e = errno;
      remove_database_files(target);
      raise_error(err_store_already_exists, "Could not create " + new_shown + " (" + std::strerror(e) + ")");
    }
    remove_database_files(target);
  }
  return reports;
}

check_result check_file(const std::string& path, const std::string& shown_name) {
  {
    database probe = OpenDatabase(path, shown_name);  // a clear error for a missing, old-format or foreign file
    probe.Close();
  }
  check_result result;
  sql_file file(path, shown_name, SQLITE_OPEN_READWRITE);  // read-only would leave the WAL files behind
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  bool problems = false;
  for (known_schema schema : all_known_schemas) {
    std::string table = schema_table_name(schema);
    std::optional<std::string> found = find_table(file, table);
    if (!found) {
      if (base == schema_file_name(schema)) {
        result.lines.push_back("missing: table " + in_quotes(table) + " of the " + schema_file_name(schema) + " schema");
        problems = true;
      }
      continue;
    }
    result.schemas.push_back(schema);
    result.lines.push_back("schema of " + schema_file_name(schema) + ": table " + in_quotes(*found));
    sql_file expected(":memory:", "the schema", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    expected.exec(schema_sql(schema), "build the schema");
    std::vector<sql_column> actual_columns = table_columns(file, *found);
    for (const auto& want : table_columns(expected, table)) {
      const sql_column* have = nullptr;
      for (const auto& c : actual_columns) {
        if (same_name(c.name, want.name)) have = &c;
      }
      if (!have) {
        result.lines.push_back("missing: field " + in_quotes(want.name) + " of table " + in_quotes(*found));
        problems = true;
      } else if (!same_name(have->type, want.type) || have->primary_key != want.primary_key) {
        result.lines.push_back("differs: field " + in_quotes(have->name) + " is " + have->type +
                               (have->primary_key ? " PRIMARY KEY" : "") + ", expected " + want.type +
                               (want.primary_key ? " PRIMARY KEY" : ""));
        problems = true;
      }
    }
    std::vector<sql_index> actual_indexes = table_indexes(file, *found);
    for (const auto& want : table_indexes(expected, table)) {
      const sql_index* have = nullptr;
      for (const auto& index : actual_indexes) {
        if (same_name(index.name, want.name)) have = &index;
      }
      std::string over = want.columns.empty() ? "" : want.columns[0];
      if (!have) {
        result.lines.push_back("missing: index " + in_quotes(want.name) + " over " + in_quotes(over) + " of table " +
                               in_quotes(*found));
        problems = true;
        continue;
      }
      bool same_columns = have->columns.size() == want.columns.size();
      for (size_t i = 0; same_columns && i < want.columns.size(); ++i) same_columns = same_name(have->columns[i], want.columns[i]);
      if (!same_columns || have->unique != want.unique) {
        result.lines.push_back("differs: index " + in_quotes(have->name) + " should be " +
                               (want.unique ? "a unique index" : "an index") + " over " + in_quotes(over) + " only");
        problems = true;
      }
    }
  }
  if (result.schemas.empty()) {
    std::string tables;
    stmt q(file, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name",
           "read the tables");
    while (sqlite3_step(q.s) == SQLITE_ROW) tables += (tables.empty() ? "" : ", ") + in_quotes(q.text(0));
    result.lines.push_back("holds no known schema (tables: " + (tables.empty() ? std::string("none") : tables) + ")");
  }
  result.complete = !result.schemas.empty() && !problems;
  return result;
}

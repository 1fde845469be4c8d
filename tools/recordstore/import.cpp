// Copying old tables into a record store file in one transaction, and comparing a file with the known schemas.
#include "import.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "recordstore.h"
#include "runtime_error.h"
#include "store_handle.h"
#include "text.h"

namespace {

using connection = std::shared_ptr<store_connection>;

// The name a schema query for `name` gives (its last row's first column), or nothing when it gives none.
std::optional<std::string> found_name(const store_connection& file, const std::string& sql, const std::string& what,
                                      const std::string& name) {
  std::optional<std::string> found;
  run_statement(file, sql, what, {name}, [&](sqlite3_stmt* row) { found = column_text(row, 0); });
  return found;
}

// The name of the table as the file spells it, when it holds one of that name (ASCII case ignored).
std::optional<std::string> find_table(const store_connection& file, const std::string& name) {
  return found_name(file, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
                    "read the tables", name);
}

struct sql_column {
  std::string name;
  std::string type;
  bool primary_key = false;
};

std::vector<sql_column> table_columns(const store_connection& file, const std::string& table) {
  std::vector<sql_column> columns;
  run_statement(file, "SELECT name, type, pk FROM pragma_table_info(?1)", "read the fields of " + in_quotes(table),
                {table}, [&](sqlite3_stmt* row) {
                  columns.push_back({column_text(row, 0), column_text(row, 1), sqlite3_column_int(row, 2) > 0});
                });
  return columns;
}

// The last of `items` named `name` (ASCII case ignored), or nullptr when none is.
template <typename Item>
const Item* named(const std::vector<Item>& items, const std::string& name) {
  const Item* found = nullptr;
  for (const auto& item : items) {
    if (equal_ignoring_ascii_case(item.name, name)) found = &item;
  }
  return found;
}

struct sql_index {
  std::string name;
  bool unique = false;
  std::vector<std::string> columns;
};

std::vector<sql_index> table_indexes(const store_connection& file, const std::string& table) {
  const std::string what = "read the indexes";
  std::vector<sql_index> indexes;
  run_statement(file, "SELECT name, \"unique\" FROM pragma_index_list(?1) WHERE origin = 'c'", what, {table},
                [&](sqlite3_stmt* row) { indexes.push_back({column_text(row, 0), sqlite3_column_int(row, 1) != 0, {}}); });
  for (auto& index : indexes) {
    run_statement(file, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", what, {index.name},
                  [&](sqlite3_stmt* row) { index.columns.push_back(column_text(row, 0)); });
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

void bind_old_value(const store_connection& file, sqlite3_stmt* s, int index, column_kind kind,
                    const std::optional<std::string>& value) {
  if (!value) {
    bind_null(file, s, index);
    return;
  }
  const std::string& v = *value;
  const char* text = v.c_str();
  char* end = nullptr;
  // A number only where strtoll or strtod reads all of the text.
  auto read_all = [&] { return !v.empty() && end == text + v.size(); };
  switch (kind) {
    case column_kind::boolean:
    case column_kind::integer:
      if (long long n = std::strtoll(text, &end, 10); read_all()) return bind_int64(file, s, index, n);
      break;
    case column_kind::real:
      if (double d = std::strtod(text, &end); read_all()) return bind_double(file, s, index, d);
      break;
    case column_kind::binary:
      return bind_blob(file, s, index, v);
    default:
      break;
  }
  bind_text(file, s, index, v);
}

// Index names are shared by the whole file: "primarykey" of calendar and "PrimaryKey" of CHAT
// cannot live side by side, as the two tables never did.
void refuse_index_clash(const store_connection& file, known_schema schema) {
  const char* index = schema == known_schema::calendar ? "primarykey" : schema == known_schema::chat ? "PrimaryKey" : nullptr;
  if (!index) return;
  std::optional<std::string> found = found_name(
      file, "SELECT tbl_name FROM sqlite_schema WHERE type = 'index' AND name = ?1 COLLATE NOCASE", "read the indexes", index);
  if (!found) return;
  std::string other = *found;
  std::optional<known_schema> other_schema = schema_of_table(other);
  raise_error(err_store_invalid_argument,
              "Table " + in_quotes(schema_table_name(schema)) + " cannot go into " + file.shown_name + " beside " +
                  in_quotes(other) + " (both have an index named " + in_quotes(index) + "): import each into its own file" +
                  (other_schema ? " (" + schema_file_name(schema) + ", " + schema_file_name(*other_schema) + ")" : ""));
}

table_report write_table(const store_connection& file, const old_table& old) {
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
    long long n = 0;
    run_statement(file, "SELECT count(*) FROM " + quoted(*existing), "count the records of " + in_quotes(*existing), {},
                  [&](sqlite3_stmt* row) { n = sqlite3_column_int64(row, 0); });
    if (n > 0) {
      raise_error(err_store_invalid_argument, "Table " + in_quotes(*existing) + " of " + file.shown_name + " already holds " +
                                                  std::to_string(n) + " records: import only into an empty table");
    }
    report.new_name = *existing;
  } else if (report.schema) {
    report.new_name = wanted;
    refuse_index_clash(file, *report.schema);
    exec(file, schema_sql(*report.schema).c_str(), "create table " + in_quotes(wanted));
  } else {
    report.new_name = wanted;
    std::string sql = "CREATE TABLE " + quoted(wanted) + " (";
    for (size_t i = 0; i < old.columns.size(); ++i) {
      sql += (i ? ", " : "") + quoted(old.columns[i].name) + " " + sql_type(old.columns[i].kind);
    }
    exec(file, (sql + ")").c_str(), "create table " + in_quotes(wanted));
  }

  std::vector<sql_column> columns = table_columns(file, report.new_name);
  std::vector<std::string> targets;  // per old column, the field it goes to
  for (const auto& column : old.columns) {
    const sql_column* existing_column = named(columns, column.name);
    std::string target = existing_column ? existing_column->name : "";
    if (target.empty()) {
      std::string add = "ALTER TABLE " + quoted(report.new_name) + " ADD COLUMN " + quoted(column.name) + " " +
                        sql_type(column.kind);
      exec(file, add.c_str(), "add field " + in_quotes(column.name));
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
                             (c.primary_key && equal_ignoring_ascii_case(c.type, "INTEGER") ? "numbered anew" : "left Null"));
    }
  }
  if (old.columns.empty()) return report;

  std::string names, marks;
  for (size_t i = 0; i < targets.size(); ++i) {
    names += (i ? ", " : "") + quoted(targets[i]);
    marks += i ? ", ?" : "?";
  }
  statement insert = prepare(file, "INSERT INTO " + quoted(report.new_name) + " (" + names + ") VALUES (" + marks + ")",
                             "write table " + in_quotes(report.new_name));
  for (const auto& row : old.rows) {
    for (size_t i = 0; i < old.columns.size(); ++i) {
      bind_old_value(file, insert.stmt, static_cast<int>(i) + 1, old.columns[i].kind, row[i]);
    }
    if (sqlite3_step(insert.stmt) != SQLITE_DONE) {
      std::string why = sqlite3_errmsg(file.db);
      raise_error(err_store_engine, "Could not write record " + std::to_string(report.rows_written + 1) + " of table " +
                                        in_quotes(report.new_name) + " in " + file.shown_name + " (" + why + ")");
    }
    report.rows_written += sqlite3_changes(file.db);
    sqlite3_reset(insert.stmt);
  }
  return report;
}

}  // namespace

std::vector<table_report> write_tables(const old_database& old, const std::string& new_path,
                                       const std::string& new_shown,
                                       const std::function<void(const std::string&)>& progress) {
  struct stat st {};
  bool exists = lstat(new_path.c_str(), &st) == 0;
  if (exists) {
    database probe = OpenDatabase(new_path, new_shown);  // refuses an old-format or foreign file
    probe.Close();
  }
  std::string target = exists ? new_path : unique_temporary_name(new_path, ".import-");
  std::vector<table_report> reports;
  try {
    connection file = open_connection(target, new_shown, SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE));
    if (!exists) exec(*file, "PRAGMA journal_mode = WAL", "set up");
    write_transaction writing(file);
    for (const auto& table : old.tables) {
      if (progress) {
        progress("writing table " + in_quotes(table.name) + ", " + std::to_string(reports.size() + 1) + " of " +
                 std::to_string(old.tables.size()) + " (" + std::to_string(table.rows.size()) + " rows)");
      }
      reports.push_back(write_table(*file, table));
    }
    writing.Commit();
  } catch (...) {
    if (!exists) remove_database_files(target);
    throw;
  }
  if (!exists) {
    if (link(target.c_str(), new_path.c_str()) != 0) {
      int e = errno;
      remove_database_files(target);
      raise_error(err_store_already_exists, "Could not create " + new_shown + " (" + error_reason(e) + ")");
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
  // Read-write: read-only would leave the WAL files behind.
  connection opened = open_connection(path, shown_name, SQLITE_OPEN_READWRITE);
  const store_connection& file = *opened;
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
    connection expected = open_connection(":memory:", "the schema", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    exec(*expected, schema_sql(schema).c_str(), "build the schema");
    std::vector<sql_column> actual_columns = table_columns(file, *found);
    for (const auto& want : table_columns(*expected, table)) {
      const sql_column* have = named(actual_columns, want.name);
      if (!have) {
        result.lines.push_back("missing: field " + in_quotes(want.name) + " of table " + in_quotes(*found));
        problems = true;
      } else if (!equal_ignoring_ascii_case(have->type, want.type) || have->primary_key != want.primary_key) {
        result.lines.push_back("differs: field " + in_quotes(have->name) + " is " + have->type +
                               (have->primary_key ? " PRIMARY KEY" : "") + ", expected " + want.type +
                               (want.primary_key ? " PRIMARY KEY" : ""));
        problems = true;
      }
    }
    std::vector<sql_index> actual_indexes = table_indexes(file, *found);
    for (const auto& want : table_indexes(*expected, table)) {
      const sql_index* have = named(actual_indexes, want.name);
      std::string over = want.columns.empty() ? "" : want.columns[0];
      if (!have) {
        result.lines.push_back("missing: index " + in_quotes(want.name) + " over " + in_quotes(over) + " of table " +
                               in_quotes(*found));
        problems = true;
        continue;
      }
      bool same_columns = have->columns.size() == want.columns.size();
      for (size_t i = 0; same_columns && i < want.columns.size(); ++i) same_columns = equal_ignoring_ascii_case(have->columns[i], want.columns[i]);
      if (!same_columns || have->unique != want.unique) {
        result.lines.push_back("differs: index " + in_quotes(have->name) + " should be " +
                               (want.unique ? "a unique index" : "an index") + " over " + in_quotes(over) + " only");
        problems = true;
      }
    }
  }
  if (result.schemas.empty()) {
    std::string tables;
    const std::string what = "read the tables";
    statement q = prepare(
        file, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name", what);
    each_row(file, q.stmt, what, [&] { tables += (tables.empty() ? "" : ", ") + in_quotes(column_text(q.stmt, 0)); });
    result.lines.push_back("holds no known schema (tables: " + (tables.empty() ? std::string("none") : tables) + ")");
  }
  result.complete = !result.schemas.empty() && !problems;
  return result;
}

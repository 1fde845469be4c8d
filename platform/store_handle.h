// The record store's SQLite handle layer: connections, statements, checked binds and SQLite's errors as run-time errors.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

// Every connection waits this long for another process's lock instead of failing.
inline constexpr int busy_timeout_ms = 10000;

// An SQL identifier in double quotes; names come from the schema, never from visitors.
std::string quoted(std::string_view name);

// A prepared statement, finalized on destruction.
struct statement {
  sqlite3_stmt* stmt = nullptr;
  statement() = default;
  statement(statement&& other) noexcept : stmt(std::exchange(other.stmt, nullptr)) {}
  statement& operator=(statement&& other) noexcept {
    std::swap(stmt, other.stmt);
    return *this;
  }
  ~statement() { sqlite3_finalize(stmt); }
};

struct table_layout;  // the record store's reading of a table's schema
struct index_layout;

// One open SQLite file; `shown_name` ("chat.mdb") is how errors name it.
struct store_connection {
  sqlite3* db = nullptr;
  std::string shown_name;
  bool like_registered = false;
  bool prepared_for_writing = false;
  bool in_write_transaction = false;  // a write_transaction is open: Update writes inside it
  bool fold_due = false;              // the WAL is long: a responder folds it after its answer
  std::chrono::steady_clock::time_point busy_since;  // when the present wait for a lock began
  // Kept as long as the connection, which a FastCGI responder keeps from one request to the next:
  // the statements by their SQL, and the tables and indexes as the schema of `schema_version` says.
  std::unordered_map<std::string, statement> statements;
  std::unordered_map<std::string, std::shared_ptr<const table_layout>> tables;
  std::unordered_map<std::string, std::shared_ptr<const index_layout>> indexes;
  long long schema_version = -1;
  bool schema_checked = false;  // this request's check of schema_version was made
  store_connection() = default;
  store_connection(const store_connection&) = delete;
  store_connection& operator=(const store_connection&) = delete;
  ~store_connection() {
    statements.clear();
    sqlite3_close_v2(db);
  }
};

struct value_deleter {
  void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using value_ptr = std::unique_ptr<sqlite3_value, value_deleter>;

// Raises the run-time error for a failed SQLite call with result code `rc`; `what` says what was being done.
[[noreturn]] void raise_sqlite_error(const store_connection& conn, int rc, const std::string& what);

// The same for the connection's last error.
[[noreturn]] void raise_last_error(const store_connection& conn, const std::string& what);

// Sets SQLite up once a process: no memory statistics or lookaside arenas, whose set-up costs a
// one-request process more than they save.
void configure_sqlite_once();

// Opens `path` with `flags` (SQLITE_OPEN_READWRITE, SQLITE_OPEN_CREATE, ...); it waits out other
// processes' locks in short naps, for up to busy_timeout_ms.
std::shared_ptr<store_connection> open_connection(const std::string& path, const std::string& shown_name, int flags);

// Makes the connection fail at once, instead of waiting, while another process holds a lock it needs
// (`waits` false), or wait again.
void wait_for_locks(store_connection& conn, bool waits);

void exec(const store_connection& conn, const char* sql, const std::string& what);
statement prepare(const store_connection& conn, const std::string& sql, const std::string& what);

// The connection's statement for `sql`, prepared on its first use and kept with the connection;
// `what` is called only then, for the message of a failure. Reset it after each use.
template <typename What>
sqlite3_stmt* kept_statement(store_connection& conn, const std::string& sql, What what) {
  auto found = conn.statements.find(sql);
  if (found != conn.statements.end()) return found->second.stmt;
  statement s = prepare(conn, sql, what());
  sqlite3_stmt* stmt = s.stmt;
  conn.statements.emplace(sql, std::move(s));
  return stmt;
}

// Runs a kept statement without rows (BEGIN, COMMIT) and resets it; a failure is a run-time error.
void run_kept(store_connection& conn, const std::string& sql, const std::string& what);

// Reads of the schema from one state of the file: a read transaction of their own unless one is
// open already. Each statement outside a transaction would lock and unlock the WAL's index alone.
class schema_reading {
 public:
  schema_reading(store_connection& conn, const std::string& what);
  ~schema_reading();
  schema_reading(const schema_reading&) = delete;
  schema_reading& operator=(const schema_reading&) = delete;

 private:
  store_connection& conn_;
  bool began_;
};

// Resets a statement when the scope ends, however it ends: a kept statement never stays running.
struct reset_at_end {
  sqlite3_stmt* stmt;
  ~reset_at_end() { sqlite3_reset(stmt); }
};

// Binds parameter `index`; a failure (an index out of range, no memory) is a run-time error.
void bind_text(const store_connection& conn, sqlite3_stmt* stmt, int index, std::string_view text);
void bind_int64(const store_connection& conn, sqlite3_stmt* stmt, int index, sqlite3_int64 value);
void bind_double(const store_connection& conn, sqlite3_stmt* stmt, int index, double value);
void bind_null(const store_connection& conn, sqlite3_stmt* stmt, int index);
void bind_value(const store_connection& conn, sqlite3_stmt* stmt, int index, const sqlite3_value* value);
void bind_blob(const store_connection& conn, sqlite3_stmt* stmt, int index, std::string_view bytes);

// Runs a statement to its end, calling `row` for each row; a failure is a run-time error.
template <typename Row>
void each_row(const store_connection& conn, sqlite3_stmt* stmt, const std::string& what, Row row) {
  int rc = 0;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row();
  if (rc != SQLITE_DONE) raise_last_error(conn, what);
}

// A parameter of run_statement: text, an integer or Null.
using sql_parameter = std::variant<std::string_view, sqlite3_int64, std::nullptr_t>;

// Binds `parameters` to ?1, ?2, ... in order, as bind_text, bind_int64 and bind_null do.
void bind_all(const store_connection& conn, sqlite3_stmt* stmt, std::initializer_list<sql_parameter> parameters);

// Prepares `sql`, binds `parameters` and runs it to its end, calling `row` with the statement for
// each row; a failure is a run-time error naming `what`.
template <typename Row>
void run_statement(const store_connection& conn, const std::string& sql, const std::string& what,
                   std::initializer_list<sql_parameter> parameters, Row row) {
  statement s = prepare(conn, sql, what);
  bind_all(conn, s.stmt, parameters);
  each_row(conn, s.stmt, what, [&] { row(s.stmt); });
}

// run_statement for a statement whose rows, if any, are not wanted.
void run_statement(const store_connection& conn, const std::string& sql, const std::string& what,
                   std::initializer_list<sql_parameter> parameters);

// Column `column` of the statement's current row as text ("" for Null).
std::string column_text(sqlite3_stmt* stmt, int column);

// The text form of a stored value, Null as nullopt; its stored type is never changed.
std::optional<std::string> value_text(sqlite3_value* v);

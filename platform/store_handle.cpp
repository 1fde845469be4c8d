// SQLite calls with every result checked: a failure is a run-time error naming the file as visitors may see it.
#include "store_handle.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "runtime_error.h"
#include "store_errors.h"
#include "text.h"

namespace {

void check_bind(const store_connection& conn, int rc) {
  if (rc != SQLITE_OK) raise_sqlite_error(conn, rc, "bind a value");
}

// SQLite's own busy handler naps 1, 2, 5, 10 ... 100 ms between attempts: a writer waiting behind
// another that holds the lock for a fraction of a millisecond would sleep far past its release.
// These naps start at 10 µs and double up to 100 µs, about the time a writer holds the lock, until
// busy_timeout_ms have passed: a longer nap lets the writers that came later take the lock first.
int wait_for_store_lock(void* context, int attempt) {
  auto& conn = *static_cast<store_connection*>(context);
  auto now = std::chrono::steady_clock::now();
  if (attempt == 0) conn.busy_since = now;
  if (now - conn.busy_since >= std::chrono::milliseconds(busy_timeout_ms)) return 0;
  std::chrono::microseconds nap(10 << std::min(attempt, 4));
  std::this_thread::sleep_for(std::min(nap, std::chrono::microseconds(100)));
  return 1;
}

}  // namespace

std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

void raise_sqlite_error(const store_connection& conn, int rc, const std::string& what) {
  const std::string& file = in_quotes(conn.shown_name);
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      raise_error(err_store_locked, "Could not " + what + ": " + file + " is locked by another process");
    case SQLITE_CONSTRAINT:
      if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
        raise_error(err_store_duplicate_key,
                    "Could not " + what + ": the record would duplicate a key of a unique index in " + file);
      }
      break;
    case SQLITE_READONLY:
      raise_error(err_store_read_only, "Could not " + what + ": " + file + " is read-only");
    case SQLITE_NOTADB:
      raise_error(err_store_old_format, file + " is not a record store database file");
    case SQLITE_CORRUPT:
      raise_error(err_store_engine, "Could not " + what + ": " + file + " is damaged");
    case SQLITE_FULL:
      raise_error(err_store_engine, "Could not " + what + ": the disk holding " + file + " is full");
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      raise_error(err_store_cannot_open, "Could not open " + file);
    default:
      break;
  }
  std::string message = conn.db ? sqlite3_errmsg(conn.db) : sqlite3_errstr(rc);
  raise_error(err_store_engine, "Could not " + what + " in " + file + " (" + message + ")");
}

void raise_last_error(const store_connection& conn, const std::string& what) {
  raise_sqlite_error(conn, sqlite3_extended_errcode(conn.db), what);
}

void configure_sqlite_once() {
  static bool done = false;
  if (done) return;
  done = true;
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
  sqlite3_initialize();
  // The naps of wait_for_store_lock last what they ask for, not the 50 µs a sleep may be late by
  // default: a writer wakes as soon as the lock can be free.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
}

std::shared_ptr<store_connection> open_connection(const std::string& path, const std::string& shown_name, int flags) {
  configure_sqlite_once();
  auto conn = std::make_shared<store_connection>();
  conn->shown_name = shown_name;
  int rc = sqlite3_open_v2(path.c_str(), &conn->db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) raise_sqlite_error(*conn, rc, "open " + in_quotes(shown_name));
  wait_for_locks(*conn, true);
  return conn;
}

void wait_for_locks(store_connection& conn, bool waits) {
  sqlite3_busy_handler(conn.db, waits ? wait_for_store_lock : nullptr, &conn);
}

void exec(const store_connection& conn, const char* sql, const std::string& what) {
  if (sqlite3_exec(conn.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) raise_last_error(conn, what);
}

statement prepare(const store_connection& conn, const std::string& sql, const std::string& what) {
  statement s;
  int rc = sqlite3_prepare_v3(conn.db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &s.stmt, nullptr);
  if (rc != SQLITE_OK) raise_last_error(conn, what);
  return s;
}

void run_kept(store_connection& conn, const std::string& sql, const std::string& what) {
  sqlite3_stmt* stmt = kept_statement(conn, sql, [&] { return what; });
  reset_at_end reset{stmt};
  if (sqlite3_step(stmt) != SQLITE_DONE) raise_last_error(conn, what);
}

schema_reading::schema_reading(store_connection& conn, const std::string& what)
    : conn_(conn), began_(sqlite3_get_autocommit(conn.db) != 0) {
  if (began_) run_kept(conn_, "BEGIN", what);
}

schema_reading::~schema_reading() {
  // Nothing was written: ending it cannot lose anything.
  if (began_) sqlite3_exec(conn_.db, "COMMIT", nullptr, nullptr, nullptr);
}

void bind_text(const store_connection& conn, sqlite3_stmt* stmt, int index, std::string_view text) {
  check_bind(conn, sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

void bind_int64(const store_connection& conn, sqlite3_stmt* stmt, int index, sqlite3_int64 value) {
  check_bind(conn, sqlite3_bind_int64(stmt, index, value));
}

void bind_double(const store_connection& conn, sqlite3_stmt* stmt, int index, double value) {
  check_bind(conn, sqlite3_bind_double(stmt, index, value));
}

void bind_null(const store_connection& conn, sqlite3_stmt* stmt, int index) {
  check_bind(conn, sqlite3_bind_null(stmt, index));
}

void bind_value(const store_connection& conn, sqlite3_stmt* stmt, int index, const sqlite3_value* value) {
  check_bind(conn, sqlite3_bind_value(stmt, index, value));
}

void bind_blob(const store_connection& conn, sqlite3_stmt* stmt, int index, std::string_view bytes) {
  check_bind(conn, sqlite3_bind_blob(stmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
}

void bind_all(const store_connection& conn, sqlite3_stmt* stmt, std::initializer_list<sql_parameter> parameters) {
  int index = 0;
  for (const sql_parameter& parameter : parameters) {
    ++index;
    if (const auto* text = std::get_if<std::string_view>(&parameter)) {
      bind_text(conn, stmt, index, *text);
    } else if (const auto* number = std::get_if<sqlite3_int64>(&parameter)) {
      bind_int64(conn, stmt, index, *number);
    } else {
      bind_null(conn, stmt, index);
    }
  }
}

void run_statement(const store_connection& conn, const std::string& sql, const std::string& what,
                   std::initializer_list<sql_parameter> parameters) {
  run_statement(conn, sql, what, parameters, [](sqlite3_stmt*) {});
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, column)) : "";
}

std::optional<std::string> value_text(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_value_int64(v));
    case SQLITE_FLOAT: {
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%.15g", sqlite3_value_double(v));
      return std::string(buffer);
    }
    case SQLITE_BLOB: {
      const void* blob = sqlite3_value_blob(v);
      return blob ? std::string(static_cast<const char*>(blob), sqlite3_value_bytes(v)) : std::string();
    }
    default: {
      const unsigned char* text = sqlite3_value_text(v);
      return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_value_bytes(v)) : std::string();
    }
  }
}

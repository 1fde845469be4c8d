// The record store over SQLite 3: every move or seek is one prepared, indexed query with LIMIT 1.
#include "recordstore.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "process_span.h"
#include "runtime_error.h"
#include "store_handle.h"
#include "store_keep.h"
#include "store_pattern.h"
#include "text.h"

namespace {

// SQL function recordstore_like(pattern, value): the pattern is always bound, never spliced.
void like_function(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[1]) == SQLITE_NULL) {
    sqlite3_result_int(context, 0);
    return;
  }
  auto* items = static_cast<compiled_pattern*>(sqlite3_get_auxdata(context, 0));
  if (!items) {
    auto compiled = std::make_unique<compiled_pattern>();
    std::string problem;
    const unsigned char* p = sqlite3_value_text(args[0]);
    std::string_view pattern(p ? reinterpret_cast<const char*>(p) : "", sqlite3_value_bytes(args[0]));
    if (!compile_pattern(pattern, *compiled, problem)) {
      sqlite3_result_error(context, "invalid pattern", -1);
      return;
    }
    items = compiled.release();
    sqlite3_set_auxdata(context, 0, items, [](void* ptr) { delete static_cast<compiled_pattern*>(ptr); });
    items = static_cast<compiled_pattern*>(sqlite3_get_auxdata(context, 0));
    if (!items) {
      sqlite3_result_error_nomem(context);
      return;
    }
  }
  std::optional<std::string> value = value_text(args[1]);
  sqlite3_result_int(context, pattern_matches(*items, *value) ? 1 : 0);
}

}  // namespace

// ---- Recordset state

struct column_info {
  std::string name;
  std::string quoted_name;
  bool is_rowid_alias = false;
};

// A table as its schema says, read once a connection.
struct table_layout {
  std::string table;          // the name as the schema spells it
  std::string quoted_table;
  std::string rowid;          // rowid, _rowid_ or oid: whichever no column hides
  std::vector<column_info> columns;
};

// An index over one field, read once a connection.
struct index_layout {
  std::string index_name;     // as the schema spells it
  std::string index_clause;   // ` INDEXED BY "..."`
  std::string key_expr;       // the indexed column with the index's collation
  int key_column = -1;
};

struct recordset_state {
  std::shared_ptr<store_connection> conn;
  std::shared_ptr<const table_layout> layout;
  recordset_type type = recordset_type::table;
  bool read_only = false;

  // Current index: empty name for rowid order.
  std::string index_name;
  std::string index_clause;   // ` INDEXED BY "..."`
  std::string key_expr;       // the indexed column with the index's collation
  int key_column = -1;

  enum class position { on_record, before_first, after_last, empty } pos = position::empty;
  sqlite3_int64 current_rowid = 0;
  std::vector<value_ptr> row;  // the current record's values, types kept
  bool no_match = false;

  enum class pending { none, adding, editing } edit = pending::none;
  std::vector<std::optional<std::string>> edit_values;
  std::vector<bool> edit_set;

  const std::string& file() const { return conn->shown_name; }
  std::string where() const { return "table " + in_quotes(layout->table) + " of " + in_quotes(file()); }
};

namespace {

recordset_state& live(const std::unique_ptr<recordset_state>& state) {
  if (!state) raise_error(err_store_closed, "The recordset is closed");
  return *state;
}

sqlite3_stmt* prepared(recordset_state& rs, const std::string& sql) {
  return kept_statement(*rs.conn, sql, [&] { return "read " + rs.where(); });
}

int column_number(const recordset_state& rs, const std::string& name) {
  for (size_t i = 0; i < rs.layout->columns.size(); ++i) {
    if (equal_ignoring_ascii_case(rs.layout->columns[i].name, name)) return static_cast<int>(i);
  }
  raise_error(err_store_field_not_found, "Field " + in_quotes(name) + " not found in " + rs.where());
}

std::string select_columns(const recordset_state& rs) {
  std::string sql = "SELECT " + rs.layout->rowid;
  for (const auto& column : rs.layout->columns) sql += ", " + column.quoted_name;
  return sql + " FROM " + rs.layout->quoted_table;
}

// Moves in the current index's order are made through that index.
std::string select_prefix(const recordset_state& rs) { return select_columns(rs) + rs.index_clause; }

std::string order_by(const recordset_state& rs, bool descending) {
  const char* dir = descending ? " DESC" : "";
  if (rs.key_column < 0) return " ORDER BY " + rs.layout->rowid + dir + " LIMIT 1";
  return " ORDER BY " + rs.key_expr + dir + ", " + rs.layout->rowid + dir + " LIMIT 1";
}

// Steps the statement once; on a row makes it the current record. The statement is always reset,
// so no read transaction stays open.
bool fetch(recordset_state& rs, sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    rs.current_rowid = sqlite3_column_int64(stmt, 0);
    rs.row.clear();
    for (size_t i = 0; i < rs.layout->columns.size(); ++i) {
      sqlite3_value* v = sqlite3_value_dup(sqlite3_column_value(stmt, static_cast<int>(i) + 1));
      if (!v) {
        sqlite3_reset(stmt);
        raise_error(err_out_of_memory, "Out of memory reading " + rs.where());
      }
      rs.row.emplace_back(v);
    }
    rs.pos = recordset_state::position::on_record;
    sqlite3_reset(stmt);
    return true;
  }
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) raise_last_error(*rs.conn, "read " + rs.where());
  return false;
}

sqlite3_value* current_key(const recordset_state& rs) { return rs.row[rs.key_column].get(); }

bool key_is_null(const recordset_state& rs) { return sqlite3_value_type(current_key(rs)) == SQLITE_NULL; }

void drop_pending(recordset_state& rs) {
  rs.edit = recordset_state::pending::none;
  rs.edit_values.clear();
  rs.edit_set.clear();
}

bool fetch_first(recordset_state& rs) { return fetch(rs, prepared(rs, select_prefix(rs) + order_by(rs, false))); }

bool fetch_last(recordset_state& rs) { return fetch(rs, prepared(rs, select_prefix(rs) + order_by(rs, true))); }

// The record after the current one in the current order (NULL keys come first in an index).
bool fetch_next(recordset_state& rs) {
  std::string prefix = select_prefix(rs);
  if (rs.key_column < 0) {
    sqlite3_stmt* stmt = prepared(rs, prefix + " WHERE " + rs.layout->rowid + " > ?1" + order_by(rs, false));
    bind_int64(*rs.conn, stmt, 1, rs.current_rowid);
    return fetch(rs, stmt);
  }
  const std::string& k = rs.key_expr;
  if (key_is_null(rs)) {
    sqlite3_stmt* stmt =
        prepared(rs, prefix + " WHERE " + k + " IS NULL AND " + rs.layout->rowid + " > ?1" + order_by(rs, false));
    bind_int64(*rs.conn, stmt, 1, rs.current_rowid);
    if (fetch(rs, stmt)) return true;
    return fetch(rs, prepared(rs, prefix + " WHERE " + k + " IS NOT NULL" + order_by(rs, false)));
  }
  sqlite3_stmt* stmt = prepared(rs, prefix + " WHERE " + k + " >= ?1 AND (" + k + " > ?1 OR " + rs.layout->rowid +
                                        " > ?2)" + order_by(rs, false));
  bind_value(*rs.conn, stmt, 1, current_key(rs));
  bind_int64(*rs.conn, stmt, 2, rs.current_rowid);
  return fetch(rs, stmt);
}

bool fetch_previous(recordset_state& rs) {
  std::string prefix = select_prefix(rs);
  if (rs.key_column < 0) {
    sqlite3_stmt* stmt = prepared(rs, prefix + " WHERE " + rs.layout->rowid + " < ?1" + order_by(rs, true));
    bind_int64(*rs.conn, stmt, 1, rs.current_rowid);
    return fetch(rs, stmt);
  }
  const std::string& k = rs.key_expr;
  if (key_is_null(rs)) {
    sqlite3_stmt* stmt =
        prepared(rs, prefix + " WHERE " + k + " IS NULL AND " + rs.layout->rowid + " < ?1" + order_by(rs, true));
    bind_int64(*rs.conn, stmt, 1, rs.current_rowid);
    return fetch(rs, stmt);
  }
  sqlite3_stmt* stmt = prepared(rs, prefix + " WHERE " + k + " <= ?1 AND (" + k + " < ?1 OR " + rs.layout->rowid +
                                        " < ?2)" + order_by(rs, true));
  bind_value(*rs.conn, stmt, 1, current_key(rs));
  bind_int64(*rs.conn, stmt, 2, rs.current_rowid);
  if (fetch(rs, stmt)) return true;
  return fetch(rs, prepared(rs, prefix + " WHERE " + k + " IS NULL" + order_by(rs, true)));
}

// By row number, never through the index: INDEXED BY would make this a scan of the whole index.
bool reread_current(recordset_state& rs) {
  sqlite3_stmt* stmt = prepared(rs, select_columns(rs) + " WHERE " + rs.layout->rowid + " = ?1");
  bind_int64(*rs.conn, stmt, 1, rs.current_rowid);
  return fetch(rs, stmt);
}

void require_table_type(const recordset_state& rs, const char* operation) {
  if (rs.type != recordset_type::table) {
    raise_error(err_store_not_supported, std::string(operation) + " needs a table-type recordset (" + rs.where() + ")");
  }
}

void require_current(const recordset_state& rs, const char* operation) {
  if (rs.pos != recordset_state::position::on_record) {
    raise_error(err_store_no_current_record, std::string(operation) + ": no current record in " + rs.where());
  }
}

void require_writable(const recordset_state& rs, const char* operation) {
  if (rs.read_only) {
    raise_error(err_store_read_only, std::string(operation) + ": the recordset on " + rs.where() + " is read-only");
  }
}

template <typename Bind>
void seek(recordset_state& rs, const std::string& comparison, Bind bind_key) {
  require_table_type(rs, "Seek");
  if (rs.key_column < 0) {
    raise_error(err_store_no_current_index, "Seek without a current index on " + rs.where());
  }
  std::string condition;
  bool descending = false;
  if (comparison == "=" || comparison == ">=" || comparison == ">") {
    condition = comparison;
  } else if (comparison == "<=" || comparison == "<") {
    condition = comparison;
    descending = true;
  } else {
    raise_error(err_store_invalid_argument, "Seek comparison " + in_quotes(comparison) + " is not one of = < <= >= >");
  }
  drop_pending(rs);
  sqlite3_stmt* stmt =
      prepared(rs, select_prefix(rs) + " WHERE " + rs.key_expr + " " + condition + " ?1" + order_by(rs, descending));
  bind_key(stmt);
  rs.no_match = !fetch(rs, stmt);
}

void find(recordset_state& rs, const std::string& text, bool from_start) {
  if (rs.type != recordset_type::dynaset) {
    raise_error(err_store_not_supported, std::string(from_start ? "FindFirst" : "FindNext") +
                                             " needs a dynaset recordset (" + rs.where() + ")");
  }
  search_criteria c = parse_criteria(text);
  int column = c.empty ? -1 : column_number(rs, c.column);
  drop_pending(rs);
  if (c.empty || (!from_start && rs.pos == recordset_state::position::after_last)) {
    rs.no_match = true;
    return;
  }
  store_connection& conn = *rs.conn;
  if (!conn.like_registered) {
    int rc = sqlite3_create_function(conn.db, "recordstore_like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                     like_function, nullptr, nullptr);
    if (rc != SQLITE_OK) raise_sqlite_error(conn, rc, "search " + rs.where());
    conn.like_registered = true;
  }
  bool after_current = !from_start && rs.pos == recordset_state::position::on_record;
  std::string sql = select_prefix(rs) + " WHERE ";
  if (after_current) sql += rs.layout->rowid + " > ?2 AND ";
  sql += "recordstore_like(?1, " + rs.layout->columns[column].quoted_name + ")" + order_by(rs, false);
  sqlite3_stmt* stmt = prepared(rs, sql);
  bind_text(*rs.conn, stmt, 1, c.pattern);
  if (after_current) bind_int64(*rs.conn, stmt, 2, rs.current_rowid);
  rs.no_match = !fetch(rs, stmt);
}

void collect(recordset_state& rs, const std::string& name, std::optional<std::string> value) {
  if (rs.edit == recordset_state::pending::none) {
    raise_error(err_store_update_without_edit, "Field " + in_quotes(name) + " set without AddNew or Edit on " + rs.where());
  }
  int column = column_number(rs, name);
  if (rs.layout->columns[column].is_rowid_alias) {
    raise_error(err_store_field_not_updatable,
                "Field " + in_quotes(rs.layout->columns[column].name) + " of " + rs.where() + " is numbered by the store");
  }
  rs.edit_values[column] = std::move(value);
  rs.edit_set[column] = true;
}

// After a commit, a WAL of this many frames or more is folded into the database and emptied.
constexpr int wal_fold_frames = 64;

// A request that opens the file alone rebuilds SQLite's index of the WAL by reading the whole
// file, and forgets how much of it a checkpoint had already copied: the automatic checkpoint would
// never restart the WAL, which would grow without end and slow every open. So a writer that
// finds the WAL long copies it into the database without waiting for anyone (PASSIVE), and when
// all of it was copied, empties it, if no other process is reading or writing it just then. Waiting
// for them instead would hold up this request's answer, and every writer behind it; the next
// writer that finds the WAL long tries again, and concurrent requests share the index, which
// restarts the WAL by itself once it is all copied.
int fold_wal_when_long(void* context, sqlite3* db, const char* name, int frames) {
  if (frames < wal_fold_frames) return SQLITE_OK;
  int in_wal = 0, copied = 0;
  if (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &in_wal, &copied) != SQLITE_OK) return SQLITE_OK;
  if (copied < in_wal) return SQLITE_OK;
  auto& conn = *static_cast<store_connection*>(context);
  wait_for_locks(conn, false);
  sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  wait_for_locks(conn, true);
  return SQLITE_OK;
}

// Set once before the first write of a connection: reading requests never pay for it.
void prepare_for_writing(store_connection& conn, const std::string& what) {
  if (conn.prepared_for_writing) return;
  // WAL (set when the file is made) keeps a commit whole through a killed process; NORMAL syncs
  // at checkpoints only.
  exec(conn, "PRAGMA synchronous = NORMAL", what);
  // A writing request leaves its commit in the WAL instead of checkpointing (two fsyncs) on
  // close; every wal_fold_frames frames one of them folds the WAL back.
  sqlite3_wal_hook(conn.db, fold_wal_when_long, &conn);
  conn.prepared_for_writing = true;
}

// Runs one statement of Update, inside the open write transaction or else in one of its own;
// returns the rows changed.
int write_in_transaction(recordset_state& rs, const std::string& sql, const std::vector<int>& columns,
                         std::optional<sqlite3_int64> rowid) {
  store_connection& conn = *rs.conn;
  auto what = [&] { return "update " + rs.where(); };
  sqlite3_stmt* stmt = kept_statement(conn, sql, what);
  int n = 1;
  for (int column : columns) {
    const auto& v = rs.edit_values[column];
    if (v) {
      bind_text(conn, stmt, n, *v);
    } else {
      bind_null(conn, stmt, n);
    }
    ++n;
  }
  if (rowid) bind_int64(conn, stmt, n, *rowid);
  auto step = [&] {
    reset_at_end reset{stmt};
    if (sqlite3_step(stmt) != SQLITE_DONE) raise_last_error(conn, what());
    return sqlite3_changes(conn.db);
  };
  // In the caller's transaction a failure here is rolled back with the rest of it.
  if (conn.in_write_transaction) return step();
  write_transaction own(rs.conn);
  int changed = step();
  own.Commit();
  return changed;
}

// The table's name as the schema spells it, then its fields: plain pragmas, which cost far less
// to prepare than a query over the schema. Read once a connection.
std::shared_ptr<const table_layout> layout_of(store_connection& conn, const std::string& table) {
  auto found = conn.tables.find(table);
  if (found != conn.tables.end()) return found->second;
  auto layout = std::make_shared<table_layout>();
  std::string what = "open table " + in_quotes(table) + " of " + in_quotes(conn.shown_name);
  statement list = prepare(conn, "PRAGMA main.table_list(" + quoted(table) + ")", what);
  each_row(conn, list.stmt, what, [&] {
    if (column_text(list.stmt, 2) == "table") layout->table = column_text(list.stmt, 1);
  });
  int primary_key_columns = 0, integer_key = -1;
  if (!layout->table.empty()) {
    statement info = prepare(conn, "PRAGMA main.table_info(" + quoted(layout->table) + ")", what);
    each_row(conn, info.stmt, what, [&] {
      column_info column;
      column.name = column_text(info.stmt, 1);
      column.quoted_name = quoted(column.name);
      if (sqlite3_column_int(info.stmt, 5) > 0) {
        ++primary_key_columns;
        if (equal_ignoring_ascii_case(column_text(info.stmt, 2), "INTEGER")) {
          integer_key = static_cast<int>(layout->columns.size());
        }
      }
      layout->columns.push_back(std::move(column));
    });
  }
  if (layout->columns.empty()) {
    raise_error(err_store_table_not_found, "Table " + in_quotes(table) + " not found in " + in_quotes(conn.shown_name));
  }
  layout->quoted_table = quoted(layout->table);
  if (primary_key_columns == 1 && integer_key >= 0) layout->columns[integer_key].is_rowid_alias = true;

  for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
    bool hidden = false;
    for (const auto& column : layout->columns) hidden = hidden || equal_ignoring_ascii_case(column.name, candidate);
    if (!hidden) {
      layout->rowid = candidate;
      break;
    }
  }
  if (layout->rowid.empty()) {
    raise_error(err_store_not_supported, "Table " + in_quotes(layout->table) + " of " + in_quotes(conn.shown_name) +
                                             " hides its row number");
  }
  conn.tables.emplace(table, layout);
  return layout;
}

// The named index of the recordset's table, over exactly one field: its name as the schema spells
// it, then its key field, from plain pragmas as above. Read once a connection.
std::shared_ptr<const index_layout> index_of(const recordset_state& rs, const std::string& name) {
  store_connection& conn = *rs.conn;
  std::string key = rs.layout->table + '\n' + name;
  auto found = conn.indexes.find(key);
  if (found != conn.indexes.end()) return found->second;
  std::string what = "read the indexes of " + rs.where();
  std::string index;
  statement list = prepare(conn, "PRAGMA index_list(" + quoted(rs.layout->table) + ")", what);
  each_row(conn, list.stmt, what, [&] {
    std::string candidate = column_text(list.stmt, 1);
    if (equal_ignoring_ascii_case(candidate, name)) index = candidate;
  });
  if (index.empty()) raise_error(err_store_index_not_found, "Index " + in_quotes(name) + " not found in " + rs.where());
  std::string key_name, collation;
  int cid = -1, count = 0;
  statement info = prepare(conn, "PRAGMA index_xinfo(" + quoted(index) + ")", what);
  each_row(conn, info.stmt, what, [&] {
    if (sqlite3_column_int(info.stmt, 5) != 1) return;  // the row number and other non-key columns
    cid = sqlite3_column_int(info.stmt, 1);
    key_name = column_text(info.stmt, 2);
    collation = column_text(info.stmt, 4);
    ++count;
  });
  if (count != 1 || cid < 0) {
    raise_error(err_store_not_supported, "Index " + in_quotes(index) + " of " + rs.where() +
                                             " is not over exactly one field");
  }
  auto layout = std::make_shared<index_layout>();
  layout->index_name = index;
  layout->index_clause = " INDEXED BY " + quoted(index);
  layout->key_column = column_number(rs, key_name);
  layout->key_expr = rs.layout->columns[layout->key_column].quoted_name;
  if (!collation.empty() && !equal_ignoring_ascii_case(collation, "BINARY")) {
    layout->key_expr += " COLLATE " + quoted(collation);
  }
  conn.indexes.emplace(key, layout);
  return layout;
}

}  // namespace

// ---- recordset

recordset::recordset(std::unique_ptr<recordset_state> state) : state_(std::move(state)) {}
recordset::recordset(recordset&&) noexcept = default;
recordset& recordset::operator=(recordset&&) noexcept = default;
recordset::~recordset() = default;

void recordset::Index(const std::string& name) {
  recordset_state& rs = live(state_);
  require_table_type(rs, "Index");
  if (!rs.index_name.empty() && equal_ignoring_ascii_case(rs.index_name, name)) return;  // programs set it before every Seek
  std::shared_ptr<const index_layout> index = index_of(rs, name);
  drop_pending(rs);
  rs.index_name = index->index_name;
  rs.index_clause = index->index_clause;
  rs.key_column = index->key_column;
  rs.key_expr = index->key_expr;
}

void recordset::Seek(const std::string& comparison, const std::string& key) {
  recordset_state& rs = live(state_);
  seek(rs, comparison, [&](sqlite3_stmt* stmt) { bind_text(*rs.conn, stmt, 1, key); });
}

void recordset::Seek(const std::string& comparison, const char* key) { Seek(comparison, std::string(key)); }

void recordset::Seek(const std::string& comparison, long long key) {
  recordset_state& rs = live(state_);
  seek(rs, comparison, [&](sqlite3_stmt* stmt) { bind_int64(*rs.conn, stmt, 1, key); });
}

void recordset::Seek(const std::string& comparison, int key) { Seek(comparison, static_cast<long long>(key)); }

void recordset::Seek(const std::string& comparison, double key) {
  recordset_state& rs = live(state_);
  seek(rs, comparison, [&](sqlite3_stmt* stmt) { bind_double(*rs.conn, stmt, 1, key); });
}

bool recordset::NoMatch() const { return live(state_).no_match; }

void recordset::FindFirst(const std::string& criteria) { find(live(state_), criteria, true); }

void recordset::FindNext(const std::string& criteria) { find(live(state_), criteria, false); }

record_field recordset::Fields(const std::string& name) const {
  recordset_state& rs = live(state_);
  int column = column_number(rs, name);
  if (rs.edit != recordset_state::pending::none && rs.edit_set[column]) return {rs.edit_values[column]};
  if (rs.edit == recordset_state::pending::adding) return {std::nullopt};
  require_current(rs, "Fields");
  return {value_text(rs.row[column].get())};
}

void recordset::Collect(const std::string& name, const std::string& value) { collect(live(state_), name, value); }

void recordset::Collect(const std::string& name, const char* value) { collect(live(state_), name, std::string(value)); }

void recordset::Collect(const std::string& name, const std::optional<std::string>& value) {
  collect(live(state_), name, value);
}

void recordset::Collect(const std::string& name, std::nullopt_t) { collect(live(state_), name, std::nullopt); }

void recordset::Collect(const std::string& name, const local_time& value) {
  collect(live(state_), name, stored_date_time_text(value));
}

void recordset::AddNew() {
  recordset_state& rs = live(state_);
  require_writable(rs, "AddNew");
  drop_pending(rs);
  rs.edit = recordset_state::pending::adding;
  rs.edit_values.assign(rs.layout->columns.size(), std::nullopt);
  rs.edit_set.assign(rs.layout->columns.size(), false);
}

void recordset::Edit() {
  recordset_state& rs = live(state_);
  require_writable(rs, "Edit");
  drop_pending(rs);
  require_current(rs, "Edit");
  rs.edit = recordset_state::pending::editing;
  rs.edit_values.assign(rs.layout->columns.size(), std::nullopt);
  rs.edit_set.assign(rs.layout->columns.size(), false);
}

void recordset::Update() {
  recordset_state& rs = live(state_);
  if (rs.edit == recordset_state::pending::none) {
    raise_error(err_store_update_without_edit, "Update without AddNew or Edit on " + rs.where());
  }
  std::vector<int> columns;
  for (size_t i = 0; i < rs.layout->columns.size(); ++i) {
    if (rs.edit_set[i]) columns.push_back(static_cast<int>(i));
  }
  bool adding = rs.edit == recordset_state::pending::adding;
  std::string sql;
  if (adding) {
    if (columns.empty()) {
      sql = "INSERT INTO " + rs.layout->quoted_table + " DEFAULT VALUES";
    } else {
      std::string names, marks;
      for (int column : columns) {
        names += (names.empty() ? "" : ", ") + rs.layout->columns[column].quoted_name;
        marks += marks.empty() ? "?" : ", ?";
      }
      sql = "INSERT INTO " + rs.layout->quoted_table + " (" + names + ") VALUES (" + marks + ")";
    }
    write_in_transaction(rs, sql, columns, std::nullopt);
    drop_pending(rs);
    return;
  }
  if (!columns.empty()) {
    std::string sets;
    for (int column : columns) sets += (sets.empty() ? "" : ", ") + rs.layout->columns[column].quoted_name + " = ?";
    sql = "UPDATE " + rs.layout->quoted_table + " SET " + sets + " WHERE " + rs.layout->rowid + " = ?";
    if (write_in_transaction(rs, sql, columns, rs.current_rowid) == 0) {
      drop_pending(rs);
      raise_error(err_store_record_deleted, "Update: the record was deleted from " + rs.where());
    }
  }
  drop_pending(rs);
  reread_current(rs);
}

void recordset::MoveFirst() {
  recordset_state& rs = live(state_);
  drop_pending(rs);
  if (!fetch_first(rs)) raise_error(err_store_no_current_record, "MoveFirst: no record in " + rs.where());
}

void recordset::MoveLast() {
  recordset_state& rs = live(state_);
  drop_pending(rs);
  if (!fetch_last(rs)) raise_error(err_store_no_current_record, "MoveLast: no record in " + rs.where());
}

void recordset::MoveNext() {
  using position = recordset_state::position;
  recordset_state& rs = live(state_);
  drop_pending(rs);
  switch (rs.pos) {
    case position::after_last:
      raise_error(err_store_no_current_record, "MoveNext past the last record of " + rs.where());
    case position::empty:
      if (!fetch_first(rs)) raise_error(err_store_no_current_record, "MoveNext: no record in " + rs.where());
      break;
    case position::before_first:
      if (!fetch_first(rs)) rs.pos = position::empty;
      break;
    case position::on_record:
      if (!fetch_next(rs)) rs.pos = position::after_last;
      break;
  }
}

void recordset::MovePrevious() {
  using position = recordset_state::position;
  recordset_state& rs = live(state_);
  drop_pending(rs);
  switch (rs.pos) {
    case position::before_first:
      raise_error(err_store_no_current_record, "MovePrevious before the first record of " + rs.where());
    case position::empty:
      if (!fetch_last(rs)) raise_error(err_store_no_current_record, "MovePrevious: no record in " + rs.where());
      break;
    case position::after_last:
      if (!fetch_last(rs)) rs.pos = position::empty;
      break;
    case position::on_record:
      if (!fetch_previous(rs)) rs.pos = position::before_first;
      break;
  }
}

bool recordset::Bof() const {
  auto pos = live(state_).pos;
  return pos == recordset_state::position::before_first || pos == recordset_state::position::empty;
}

bool recordset::Eof() const {
  auto pos = live(state_).pos;
  return pos == recordset_state::position::after_last || pos == recordset_state::position::empty;
}

void recordset::Close() { state_.reset(); }

// ---- database

database::database(std::shared_ptr<store_connection> conn) : conn_(std::move(conn)) {}
database::database(database&&) noexcept = default;
database& database::operator=(database&&) noexcept = default;
database::~database() = default;

recordset database::OpenRecordset(const std::string& table) { return OpenRecordset(table, recordset_type::table); }

recordset database::OpenRecordset(const std::string& table, recordset_type type, recordset_option option) {
  if (!conn_) raise_error(err_store_closed, "The database is closed");
  auto rs = std::make_unique<recordset_state>();
  rs->conn = conn_;
  rs->type = type;
  rs->read_only = option == recordset_option::read_only;
  rs->layout = layout_of(*conn_, table);
  if (!fetch_first(*rs)) rs->pos = recordset_state::position::empty;
  return recordset(std::move(rs));
}

void database::Close() { conn_.reset(); }

// ---- transactions

read_transaction::read_transaction(database& db) : conn_(db.conn_) {
  if (!conn_) raise_error(err_store_closed, "The database is closed");
  run_kept(*conn_, "BEGIN", "begin reading " + in_quotes(conn_->shown_name));
}

read_transaction::~read_transaction() {
  // Nothing was written: ending it cannot lose anything.
  sqlite3_exec(conn_->db, "COMMIT", nullptr, nullptr, nullptr);
}

write_transaction::write_transaction(database& db) : write_transaction(db.conn_) {}

write_transaction::write_transaction(std::shared_ptr<store_connection> conn) : conn_(std::move(conn)) {
  if (!conn_) raise_error(err_store_closed, "The database is closed");
  std::string what = "begin writing " + in_quotes(conn_->shown_name);
  prepare_for_writing(*conn_, what);
  // IMMEDIATE takes the write lock now, so what is read inside cannot change before it is written.
  run_kept(*conn_, "BEGIN IMMEDIATE", what);
  conn_->in_write_transaction = true;
}

void write_transaction::Commit() {
  if (!conn_->in_write_transaction) raise_error(err_store_closed, "The write transaction has ended");
  if (sqlite3_exec(conn_->db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    raise_last_error(*conn_, "commit to " + in_quotes(conn_->shown_name));
  }
  conn_->in_write_transaction = false;
}

write_transaction::~write_transaction() {
  if (conn_ && conn_->in_write_transaction) {
    sqlite3_exec(conn_->db, "ROLLBACK", nullptr, nullptr, nullptr);
    conn_->in_write_transaction = false;
  }
}

namespace {

// Reads the head of the file to refuse an old-format or foreign one with a clear error; returns
// the file's identity. A symbolic link in the file's place is refused, never followed.
file_identity check_store_file(const std::string& path, const std::string& shown_name) {
  const std::string file = in_quotes(shown_name);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) raise_error(err_store_file_not_found, "Could not find file " + file);
    if (e == EACCES || e == EPERM) raise_error(err_store_cannot_open, "Could not open " + file + ": permission denied");
    if (e == ELOOP) raise_error(err_store_cannot_open, "Could not open " + file + ": it is a symbolic link");
    raise_error(err_store_cannot_open, "Could not open " + file + " (" + error_reason(e) + ")");
  }
  struct stat st {};
  fstat(fd, &st);
  unsigned char head[32] = {};
  ssize_t got = read(fd, head, sizeof head);
  close(fd);
  static const unsigned char jet_start[4] = {0x00, 0x01, 0x00, 0x00};
  if (got >= 19 && std::memcmp(head, jet_start, 4) == 0 &&
      (std::memcmp(head + 4, "Standard Jet DB", 15) == 0 || std::memcmp(head + 4, "Standard ACE DB", 15) == 0)) {
    raise_error(err_store_old_format,
                file + " is an old-format Jet database; convert it with \"recordstore import\"");
  }
  if (got > 0 && (got < 16 || std::memcmp(head, "SQLite format 3", 16) != 0)) {
    raise_error(err_store_old_format, file + " is not a record store database file");
  }
  return {st.st_dev, st.st_ino};
}

// A responder's page cache a database: the pages a request reads, with room to spare, and no more,
// so that its memory stays flat over its thousands of requests.
constexpr const char* kept_cache_size = "PRAGMA cache_size = -512";

}  // namespace

database OpenDatabase(const std::string& path, const std::string& shown_name) {
  // A responder reuses the connection of its last request while the file is the same one.
  bool keeps = serves_many_requests();
  if (keeps) {
    if (std::shared_ptr<store_connection> kept = kept_connection(path)) return database(std::move(kept));
  }
  file_identity identity = check_store_file(path, shown_name);
  // Never SQLITE_OPEN_CREATE: a missing file is an error, not a new empty database.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
  std::shared_ptr<store_connection> conn = open_connection(path, shown_name, flags);
  // No request folds the WAL back on close (see fold_wal_when_long).
  sqlite3_db_config(conn->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (keeps) {
    exec(*conn, kept_cache_size, "open " + in_quotes(shown_name));
    keep_connection(path, identity, conn);
  }
  return database(std::move(conn));
}

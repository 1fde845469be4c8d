// A recordset's current record: rows read by one prepared query with LIMIT 1, and the moves in rowid or index order.
#include <sqlite3.h>

#include <string>

#include "recordset_state.h"
#include "runtime_error.h"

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

// Moves in the current index's order are made through that index (through the table's own tree
// for an index over the row number, which has the same order).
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

void drop_pending(recordset_state& rs) {
  rs.edit = recordset_state::pending::none;
  rs.edit_values.clear();
  rs.edit_set.clear();
}

using query = recordset_state::query;

bool fetch_first(recordset_state& rs) {
  return fetch(rs, prepared(rs, query::first, [&] { return select_prefix(rs) + order_by(rs, false); }));
}

bool fetch_last(recordset_state& rs) {
  return fetch(rs, prepared(rs, query::last, [&] { return select_prefix(rs) + order_by(rs, true); }));
}

namespace {

sqlite3_value* current_key(const recordset_state& rs) { return rs.row[rs.key_column].get(); }

bool key_is_null(const recordset_state& rs) { return sqlite3_value_type(current_key(rs)) == SQLITE_NULL; }

// The record after (or, not `forward`, before) the current one in the current order.
bool fetch_step(recordset_state& rs, bool forward) {
  const char* beyond = forward ? " > " : " < ";
  const char* from = forward ? " >= " : " <= ";
  const std::string& rowid = rs.layout->rowid;
  auto prefix = [&] { return select_prefix(rs) + " WHERE "; };
  auto order = [&] { return order_by(rs, !forward); };
  if (rs.key_column < 0) {
    sqlite3_stmt* stmt = prepared(rs, forward ? query::next : query::previous,
                                  [&] { return prefix() + rowid + beyond + "?1" + order(); });
    bind_int64(*rs.conn, stmt, 1, rs.current_rowid);
    return fetch(rs, stmt);
  }
  const std::string& k = rs.key_expr;
  bool at_null = key_is_null(rs);
  if (at_null) {
    sqlite3_stmt* stmt = prepared(rs, forward ? query::next_null : query::previous_null,
                                  [&] { return prefix() + k + " IS NULL AND " + rowid + beyond + "?1" + order(); });
    bind_int64(*rs.conn, stmt, 1, rs.current_rowid);
    if (fetch(rs, stmt)) return true;
  } else {
    sqlite3_stmt* stmt = prepared(rs, forward ? query::next : query::previous, [&] {
      return prefix() + k + from + "?1 AND (" + k + beyond + "?1 OR " + rowid + beyond + "?2)" + order();
    });
    bind_value(*rs.conn, stmt, 1, current_key(rs));
    bind_int64(*rs.conn, stmt, 2, rs.current_rowid);
    if (fetch(rs, stmt)) return true;
  }
  // NULL keys come first in an index: past the last of them is the first key that is not NULL,
  // and before the first key that is not NULL the last NULL one.
  if (at_null != forward) return false;
  return fetch(rs, prepared(rs, forward ? query::first_key : query::last_null,
                            [&] { return prefix() + k + (forward ? " IS NOT NULL" : " IS NULL") + order(); }));
}

bool fetch_next(recordset_state& rs) { return fetch_step(rs, true); }

bool fetch_previous(recordset_state& rs) { return fetch_step(rs, false); }

}  // namespace

// By row number, never through the index: INDEXED BY would make this a scan of the whole index.
bool reread_current(recordset_state& rs) {
  sqlite3_stmt* stmt =
      prepared(rs, query::reread, [&] { return select_columns(rs) + " WHERE " + rs.layout->rowid + " = ?1"; });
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

namespace {

using position = recordset_state::position;

// MoveNext and MovePrevious, each the mirror of the other.
struct direction {
  const char* name;
  const char* past_end;                // what the error says of a move past the end
  position end;                        // where a move past the last record stops
  bool (*from_start)(recordset_state&);
  bool (*step)(recordset_state&);
};

constexpr direction forward{"MoveNext", " past the last record of ", position::after_last, fetch_first, fetch_next};
constexpr direction backward{"MovePrevious", " before the first record of ", position::before_first, fetch_last,
                             fetch_previous};

[[noreturn]] void no_record(const recordset_state& rs, const std::string& operation) {
  raise_error(err_store_no_current_record, operation + ": no record in " + rs.where());
}

void move_to_end(recordset_state& rs, const char* name, bool (*fetch_end)(recordset_state&)) {
  drop_pending(rs);
  if (!fetch_end(rs)) no_record(rs, name);
}

// From a record to the next one in the direction; from before the start (or on a recordset that
// was empty) to the first one.
void move_one(recordset_state& rs, const direction& d) {
  drop_pending(rs);
  if (rs.pos == d.end) raise_error(err_store_no_current_record, d.name + std::string(d.past_end) + rs.where());
  if (rs.pos == position::on_record) {
    if (!d.step(rs)) rs.pos = d.end;
    return;
  }
  bool was_empty = rs.pos == position::empty;
  if (d.from_start(rs)) return;
  if (was_empty) no_record(rs, d.name);
  rs.pos = position::empty;
}

}  // namespace

void recordset::MoveFirst() { move_to_end(live(state_), "MoveFirst", fetch_first); }

void recordset::MoveLast() { move_to_end(live(state_), "MoveLast", fetch_last); }

void recordset::MoveNext() { move_one(live(state_), forward); }

void recordset::MovePrevious() { move_one(live(state_), backward); }

bool recordset::Bof() const {
  auto pos = live(state_).pos;
  return pos == recordset_state::position::before_first || pos == recordset_state::position::empty;
}

bool recordset::Eof() const {
  auto pos = live(state_).pos;
  return pos == recordset_state::position::after_last || pos == recordset_state::position::empty;
}


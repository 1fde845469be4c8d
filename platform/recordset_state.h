// The record store's recordsets inside: the table and index layouts, a recordset's state and the
// reads and checks that its moves, searches and writes share.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recordstore.h"
#include "store_handle.h"
#include "text.h"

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
  std::string index_clause;   // ` INDEXED BY "..."`; empty for an index over the row number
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
  std::string index_clause;   // ` INDEXED BY "..."`; empty for an index over the row number
  std::string key_expr;       // the indexed column with the index's collation
  int key_column = -1;

  enum class position { on_record, before_first, after_last, empty } pos = position::empty;
  sqlite3_int64 current_rowid = 0;
  std::vector<value_ptr> row;  // the current record's values, types kept
  bool no_match = false;

  enum class pending { none, adding, editing } edit = pending::none;
  std::vector<std::optional<std::string>> edit_values;
  std::vector<bool> edit_set;
  sqlite3_int64 last_modified = 0;  // the rowid of the record the last Update stored

  // The statements of the moves in the current order, found once instead of by their SQL at each move.
  enum class query {
    first, last, next, previous, next_null, previous_null, first_key, last_null, reread,
    seek_equal, seek_above, seek_from, seek_below, seek_up_to, count
  };
  std::array<sqlite3_stmt*, static_cast<std::size_t>(query::count)> queries{};

  const std::string& file() const { return conn->shown_name; }
  std::string where() const { return "table " + in_quotes(layout->table) + " of " + in_quotes(file()); }
};

// The state of an open recordset; a closed one is error 3420.
recordset_state& live(const std::unique_ptr<recordset_state>& state);

// The connection's statement for `sql`, kept with it.
sqlite3_stmt* prepared(recordset_state& rs, const std::string& sql);

// The recordset's statement for `q`, its SQL made by `sql` the first time.
template <typename Sql>
sqlite3_stmt* prepared(recordset_state& rs, recordset_state::query q, Sql sql) {
  sqlite3_stmt*& stmt = rs.queries[static_cast<std::size_t>(q)];
  if (!stmt) stmt = prepared(rs, sql());
  return stmt;
}

// The number of the named field (ASCII case ignored); error 3265 when the table has none.
int column_number(const recordset_state& rs, const std::string& name);

// SELECT of the row number and every field; with the current index's INDEXED BY clause; the order
// of the current index (descending or not) and LIMIT 1.
std::string select_columns(const recordset_state& rs);
std::string select_prefix(const recordset_state& rs);
std::string order_by(const recordset_state& rs, bool descending);

// Steps the statement once; on a row makes it the current record. The statement is always reset,
// so no read transaction stays open.
bool fetch(recordset_state& rs, sqlite3_stmt* stmt);
bool fetch_first(recordset_state& rs);
bool fetch_last(recordset_state& rs);
// The current record read again by its row number, after an Edit's Update.
bool reread_current(recordset_state& rs);

// Drops an AddNew or Edit not confirmed by Update.
void drop_pending(recordset_state& rs);

// Each raises its error, naming `operation`, when the recordset is not of the table type, has no
// current record, or was opened read-only.
void require_table_type(const recordset_state& rs, const char* operation);
void require_current(const recordset_state& rs, const char* operation);
void require_writable(const recordset_state& rs, const char* operation);

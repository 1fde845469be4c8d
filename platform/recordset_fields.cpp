// A recordset's fields: read from the current record, set by AddNew or Edit, stored by Update.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "recordset_state.h"
#include "runtime_error.h"

namespace {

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

}  // namespace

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

namespace {

// AddNew and Edit: an earlier pending record dropped, a new one begun with no field set yet.
void begin_pending(recordset_state& rs, const char* operation, recordset_state::pending kind) {
  require_writable(rs, operation);
  drop_pending(rs);
  if (kind == recordset_state::pending::editing) require_current(rs, operation);
  rs.edit = kind;
  rs.edit_values.assign(rs.layout->columns.size(), std::nullopt);
  rs.edit_set.assign(rs.layout->columns.size(), false);
}

}  // namespace

void recordset::AddNew() { begin_pending(live(state_), "AddNew", recordset_state::pending::adding); }

void recordset::Edit() { begin_pending(live(state_), "Edit", recordset_state::pending::editing); }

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
    rs.last_modified = sqlite3_last_insert_rowid(rs.conn->db);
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
  rs.last_modified = rs.current_rowid;
  drop_pending(rs);
  reread_current(rs);
}

long long recordset::LastModified() const { return live(state_).last_modified; }

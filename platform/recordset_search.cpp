// Seek over the current index and FindFirst/FindNext over a field's pattern, and the choice of the current index.
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "recordset_state.h"
#include "runtime_error.h"
#include "store_pattern.h"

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


template <typename Bind>
void seek(recordset_state& rs, const std::string& comparison, Bind bind_key) {
  require_table_type(rs, "Seek");
  if (rs.key_column < 0) {
    raise_error(err_store_no_current_index, "Seek without a current index on " + rs.where());
  }
  using query = recordset_state::query;
  static constexpr struct {
    const char* comparison;
    query q;
    bool descending;
  } comparisons[] = {{"=", query::seek_equal, false}, {">", query::seek_above, false}, {">=", query::seek_from, false},
                     {"<", query::seek_below, true},  {"<=", query::seek_up_to, true}};
  const auto* found = std::find_if(std::begin(comparisons), std::end(comparisons),
                                   [&](const auto& c) { return comparison == c.comparison; });
  if (found == std::end(comparisons)) {
    raise_error(err_store_invalid_argument, "Seek comparison " + in_quotes(comparison) + " is not one of = < <= >= >");
  }
  drop_pending(rs);
  sqlite3_stmt* stmt = prepared(rs, found->q, [&] {
    return select_prefix(rs) + " WHERE " + rs.key_expr + " " + comparison + " ?1" + order_by(rs, found->descending);
  });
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

std::shared_ptr<const index_layout> index_of(const recordset_state& rs, const std::string& name) {
  store_connection& conn = *rs.conn;
  std::string key = rs.layout->table + '\n' + name;
  auto found = conn.indexes.find(key);
  if (found != conn.indexes.end()) return found->second;
  std::string what = "read the indexes of " + rs.where();
  schema_reading reading(conn, what);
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
  } else if (rs.layout->columns[layout->key_column].is_rowid_alias) {
    // An index over the row number has the table's own order: the table's tree is searched once
    // where the index would add a second search for every record.
    layout->index_clause.clear();
  }
  conn.indexes.emplace(key, layout);
  return layout;
}

}  // namespace

void recordset::Index(const std::string& name) {
  recordset_state& rs = live(state_);
  require_table_type(rs, "Index");
  if (!rs.index_name.empty() && equal_ignoring_ascii_case(rs.index_name, name)) return;  // programs set it before every Seek
  std::shared_ptr<const index_layout> index = index_of(rs, name);
  drop_pending(rs);
  rs.index_name = index->index_name;
  rs.index_clause = index->index_clause;
  rs.key_column = index->key_column;
  rs.queries = {};  // the moves' statements were those of the order before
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

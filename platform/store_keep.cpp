// A responder's kept databases: one connection a file, reused while the file at its path is the one it opened.
#include "store_keep.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "store_handle.h"
#include "text.h"

namespace {

struct kept_store {
  std::string path;
  file_identity identity;
  std::shared_ptr<store_connection> conn;
};

// A process keeps one entry a database file it opened; a program opens few.
std::vector<kept_store>& kept_stores() {
  static std::vector<kept_store> stores;
  return stores;
}

bool still_same_file(const kept_store& kept) {
  struct stat st {};
  // lstat: a link put in the file's place is another file (and is refused when opened).
  return lstat(kept.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == kept.identity.device &&
         st.st_ino == kept.identity.inode;
}

// What an earlier request left running (it cannot, as its recordsets and transactions end with it,
// but a fault there must not reach this one) is ended; the schema is checked again at the request's
// first recordset.
void ready_for_request(store_connection& conn) {
  if (!sqlite3_get_autocommit(conn.db)) sqlite3_exec(conn.db, "ROLLBACK", nullptr, nullptr, nullptr);
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(conn.db, nullptr); stmt; stmt = sqlite3_next_stmt(conn.db, stmt)) {
    if (sqlite3_stmt_busy(stmt)) sqlite3_reset(stmt);
  }
  conn.in_write_transaction = false;
  conn.schema_checked = false;
}

}  // namespace

std::shared_ptr<store_connection> kept_connection(const std::string& path) {
  auto& stores = kept_stores();
  auto found = std::find_if(stores.begin(), stores.end(), [&](const kept_store& kept) { return kept.path == path; });
  if (found == stores.end()) return nullptr;
  if (found->conn.use_count() > 1) return nullptr;  // a second open of the file in one request gets its own
  if (!still_same_file(*found)) {
    stores.erase(found);  // closes it: the file now at the path is opened afresh
    return nullptr;
  }
  ready_for_request(*found->conn);
  return found->conn;
}

void check_schema_once(store_connection& conn) {
  if (conn.schema_checked) return;
  std::string what = "read the schema of " + in_quotes(conn.shown_name);
  sqlite3_stmt* stmt = kept_statement(conn, "PRAGMA schema_version", [&] { return what; });
  reset_at_end reset{stmt};
  if (sqlite3_step(stmt) != SQLITE_ROW) raise_last_error(conn, what);
  long long version = sqlite3_column_int64(stmt, 0);
  if (version != conn.schema_version) {
    conn.tables.clear();
    conn.indexes.clear();
    conn.schema_version = version;
  }
  conn.schema_checked = true;
}

void for_each_kept_connection(void (*visit)(store_connection&)) {
  for (auto& kept : kept_stores()) visit(*kept.conn);
}

void keep_connection(const std::string& path, const file_identity& identity, std::shared_ptr<store_connection> conn) {
  auto& stores = kept_stores();
  bool kept = std::any_of(stores.begin(), stores.end(), [&](const kept_store& store) { return store.path == path; });
  if (!kept) stores.push_back({path, identity, std::move(conn)});
}

// The record store over SQLite 3: databases opened (and kept by a responder), recordsets opened on their tables.
#include "recordstore.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "process_span.h"
#include "recordset_state.h"
#include "runtime_error.h"
#include "store_handle.h"
#include "store_keep.h"
#include "text.h"

namespace {

// The table's name as the schema spells it, then its fields: plain pragmas, which cost far less
// to prepare than a query over the schema. Read once a connection.
std::shared_ptr<const table_layout> layout_of(store_connection& conn, const std::string& table) {
  auto found = conn.tables.find(table);
  if (found != conn.tables.end()) return found->second;
  auto layout = std::make_shared<table_layout>();
  std::string what = "open table " + in_quotes(table) + " of " + in_quotes(conn.shown_name);
  schema_reading reading(conn, what);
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

}  // namespace

// ---- recordset

recordset::recordset(std::unique_ptr<recordset_state> state) : state_(std::move(state)) {}
recordset::recordset(recordset&&) noexcept = default;
recordset& recordset::operator=(recordset&&) noexcept = default;
recordset::~recordset() = default;

void recordset::Close() { state_.reset(); }

// ---- database

database::database(std::shared_ptr<store_connection> conn) : conn_(std::move(conn)) {}

recordset database::OpenRecordset(const std::string& table) { return OpenRecordset(table, recordset_type::table); }

recordset database::OpenRecordset(const std::string& table, recordset_type type, recordset_option option) {
  if (!conn_) raise_error(err_store_closed, "The database is closed");
  auto rs = std::make_unique<recordset_state>();
  rs->conn = conn_;
  rs->type = type;
  rs->read_only = option == recordset_option::read_only;
  // The request's first recordset checks the schema in the transaction of its first read, which
  // costs no lock of its own.
  store_connection& conn = *conn_;
  std::optional<schema_reading> reading;
  if (!conn.schema_checked) reading.emplace(conn, "begin reading " + in_quotes(conn.shown_name));
  check_schema_once(conn);
  rs->layout = layout_of(conn, table);
  if (!fetch_first(*rs)) rs->pos = recordset_state::position::empty;
  return recordset(std::move(rs));
}

recordset open_indexed_table(database& db, const std::string& table, const std::string& index) {
  if (!db.conn_) raise_error(err_store_closed, "The database is closed");
  schema_reading reading(*db.conn_, "open table " + in_quotes(table) + " of " + in_quotes(db.conn_->shown_name));
  recordset rs = db.OpenRecordset(table);
  rs.Index(index);
  return rs;
}

void database::Close() { conn_.reset(); }


namespace {

// Reads the head of the file to refuse an old-format or foreign one with a clear error; returns
// the file's identity. A symbolic link in the file's place is refused, never followed, and a FIFO
// is refused without waiting for its other end.
file_identity check_store_file(const std::string& path, const std::string& shown_name) {
  const std::string file = in_quotes(shown_name);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) raise_error(err_store_file_not_found, "Could not find file " + file);
    if (e == EACCES || e == EPERM) raise_error(err_store_cannot_open, "Could not open " + file + ": permission denied");
    if (e == ELOOP) raise_error(err_store_cannot_open, "Could not open " + file + ": it is a symbolic link");
    raise_error(err_store_cannot_open, "Could not open " + file + " (" + error_reason(e) + ")");
  }
  struct stat st {};
  fstat(fd, &st);
  if (S_ISFIFO(st.st_mode)) {
    close(fd);
    raise_error(err_store_cannot_open, "Could not open " + file + " (" + error_reason(EINVAL) + ")");
  }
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
constexpr const char* kept_cache_size = "PRAGMA cache_size = -64";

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

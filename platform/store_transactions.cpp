// Read and write transactions, and the writers' care of the WAL.
#include <sqlite3.h>

#include <memory>
#include <string>

#include "process_span.h"
#include "recordstore.h"
#include "runtime_error.h"
#include "store_handle.h"
#include "store_keep.h"
#include "text.h"

namespace {

// After a commit, a WAL of this many frames or more is folded into the database and emptied.
constexpr int wal_fold_frames = 64;
// A responder's fold empties the WAL only past this many: below it, SQLite's own restart will do.
constexpr int wal_restart_frames = 80;

// A request that opens the file alone rebuilds SQLite's index of the WAL by reading the whole
// file, and forgets how much of it a checkpoint had already copied: the automatic checkpoint would
// never restart the WAL, which would grow without end and slow every open. So a writer that
// finds the WAL long copies it into the database without waiting for anyone (PASSIVE), and when
// all of it was copied, empties it, if no other process is reading or writing it just then. Waiting
// for them instead would hold up this request's answer, and every writer behind it; the next
// writer that finds the WAL long tries again, and concurrent requests share the index, which
// restarts the WAL by itself once it is all copied.
// Responders keep the index between requests, so the next writer after a complete copy restarts
// the WAL by itself: a responder only copies, and empties the WAL (without cutting the file,
// whose new growth would make each later sync write the file's size too) when that restart did
// not come.
void fold_wal(store_connection& conn) {
  int in_wal = 0, copied = 0;
  if (sqlite3_wal_checkpoint_v2(conn.db, "main", SQLITE_CHECKPOINT_PASSIVE, &in_wal, &copied) != SQLITE_OK) return;
  if (copied < in_wal) return;
  bool kept_index = serves_many_requests();
  if (kept_index && in_wal < wal_restart_frames) return;
  wait_for_locks(conn, false);
  sqlite3_wal_checkpoint_v2(conn.db, "main", kept_index ? SQLITE_CHECKPOINT_RESTART : SQLITE_CHECKPOINT_TRUNCATE,
                            nullptr, nullptr);
  wait_for_locks(conn, true);
}

// A responder folds after its answer is sent: the answer never waits for the checkpoint's syncs,
// and the responder holds no transaction then.
void fold_due_wals() {
  for_each_kept_connection([](store_connection& conn) {
    if (!conn.fold_due) return;
    conn.fold_due = false;
    if (sqlite3_get_autocommit(conn.db)) fold_wal(conn);
  });
}

int fold_wal_when_long(void* context, sqlite3*, const char*, int frames) {
  if (frames < wal_fold_frames) return SQLITE_OK;
  auto& conn = *static_cast<store_connection*>(context);
  if (!serves_many_requests()) {
    fold_wal(conn);
  } else if (!conn.fold_due) {
    conn.fold_due = true;
    after_response(fold_due_wals);
  }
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

}  // namespace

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

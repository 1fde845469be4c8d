// The record store: database files of named tables over SQLite 3, reached with DAO-named operations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "clock.h"
#include "store_errors.h"

enum class recordset_type { table, dynaset };
enum class recordset_option { none, read_only };

// A field of the current record; Value is std::nullopt for Null. Date-time values read
// "YYYY-MM-DD HH:MM:SS", integers decimal text.
struct record_field {
  std::optional<std::string> Value;
};

struct store_connection;  // shared by a database and its recordsets
struct recordset_state;

// One open recordset. Table-type: Index/Seek, moves in rowid order without a current index and
// in index order with one, AddNew/Edit/Update. Dynaset: rowid order, FindFirst/FindNext; read-only
// when opened so. Every failing call raises a run-time error (numbers above).
class recordset {
 public:
  recordset(recordset&&) noexcept;
  recordset& operator=(recordset&&) noexcept;
  recordset(const recordset&) = delete;
  recordset& operator=(const recordset&) = delete;
  ~recordset();

  // Makes the named index (ASCII case ignored) current for Seek and for the order of moves.
  void Index(const std::string& name);
  // comparison "=": the first record, in index order, whose key equals `key`; also "<", "<=",
  // ">=", ">". Not found: NoMatch() is true and the current record stays as it was.
  void Seek(const std::string& comparison, const std::string& key);
  void Seek(const std::string& comparison, const char* key);
  void Seek(const std::string& comparison, long long key);
  void Seek(const std::string& comparison, int key);
  void Seek(const std::string& comparison, double key);
  bool NoMatch() const;

  // Criteria: exactly `column LIKE 'pattern'` (pattern without apostrophe; wildcards * ? # [abc]
  // [a-z] [!abc]; ASCII letters match either case). The empty text matches no record. Anything
  // else is error 3077. FindFirst searches from the first record, FindNext after the current one;
  // not found: NoMatch() is true and the current record stays as it was.
  void FindFirst(const std::string& criteria);
  void FindNext(const std::string& criteria);

  // The named field (ASCII case ignored) of the current record, or of the record being added or
  // edited (its values as set so far).
  record_field Fields(const std::string& name) const;

  // Sets a field of the record begun by AddNew or Edit.
  void Collect(const std::string& name, const std::string& value);
  void Collect(const std::string& name, const char* value);
  void Collect(const std::string& name, const std::optional<std::string>& value);
  void Collect(const std::string& name, std::nullopt_t);
  void Collect(const std::string& name, const local_time& value);

  // AddNew: a new record, all fields Null (the automatic counter is numbered by Update).
  // Edit: a copy of the current record. Update stores it in one transaction; the current record
  // is then the one current before AddNew, or the edited one. A move, Seek, Find or Close first
  // drops an AddNew or Edit not confirmed by Update.
  void AddNew();
  void Edit();
  void Update();
  // The rowid (for a table with an automatic counter, the counter) of the record the last Update
  // added or changed; 0 before any.
  long long LastModified() const;

  void MoveFirst();
  void MoveLast();
  void MovePrevious();
  void MoveNext();
  // DAO's BOF and EOF: true before the first / after the last record; both true on a recordset
  // opened empty. Spelled so that the C library's EOF macro can never replace them.
  bool Bof() const;
  bool Eof() const;

  void Close();

 private:
  friend class database;
  explicit recordset(std::unique_ptr<recordset_state> state);
  std::unique_ptr<recordset_state> state_;
};

// One open database file, shared and read-write.
class database {
 public:
  // Moved, never copied; the shared connection needs no destructor of its own here.
  database(database&&) noexcept = default;
  database& operator=(database&&) noexcept = default;
  database(const database&) = delete;
  database& operator=(const database&) = delete;

  // A table-type recordset on the named table (ASCII case ignored), positioned on its first record.
  recordset OpenRecordset(const std::string& table);
  recordset OpenRecordset(const std::string& table, recordset_type type,
                          recordset_option option = recordset_option::none);

  // Recordsets still open keep the file open until they are closed too.
  void Close();

 private:
  friend class read_transaction;
  friend class write_transaction;
  friend database OpenDatabase(const std::string& path, const std::string& shown_name);
  friend recordset open_indexed_table(database& db, const std::string& table, const std::string& index);
  explicit database(std::shared_ptr<store_connection> conn);
  std::shared_ptr<store_connection> conn_;
};

// OpenRecordset(table) with the named index made current: a table-type recordset that moves and
// seeks in that index's order.
recordset open_indexed_table(database& db, const std::string& table, const std::string& index);

// A run of reads from one state of the file, which is locked once instead of once per move; it
// ends on destruction. No AddNew, Edit or Update inside it.
class read_transaction {
 public:
  explicit read_transaction(database& db);
  ~read_transaction();
  read_transaction(const read_transaction&) = delete;
  read_transaction& operator=(const read_transaction&) = delete;

 private:
  std::shared_ptr<store_connection> conn_;
};

// One write transaction around a read and the write that depends on it (a Seek, then AddNew or
// Edit and Update): it holds the file's write lock from its start, so no other writer comes in
// between, and Update writes inside it. Rolled back on destruction unless Commit was called.
class write_transaction {
 public:
  explicit write_transaction(database& db);
  explicit write_transaction(std::shared_ptr<store_connection> conn);
  ~write_transaction();
  write_transaction(const write_transaction&) = delete;
  write_transaction& operator=(const write_transaction&) = delete;
  void Commit();

 private:
  std::shared_ptr<store_connection> conn_;
};

// Opens an existing SQLite record store file; `shown_name` ("chat.mdb") is how errors name it.
// A missing file is error 3024 (it is never created); an old-format .mdb file is error 3343.
database OpenDatabase(const std::string& path, const std::string& shown_name);

// The schemas of the five database files, exactly as the programs expect them, and the making of new files.
#include "schemas.h"

#include <unistd.h>

#include <cerrno>
#include <random>

#include "recordstore.h"
#include "runtime_error.h"
#include "store_handle.h"
#include "text.h"

std::string schema_file_name(known_schema schema) {
  switch (schema) {
    case known_schema::calendar: return "calendar.mdb";
    case known_schema::chat: return "chat.mdb";
    case known_schema::log: return "log.mdb";
    case known_schema::kansou: return "kansou.mdb";
    case known_schema::weed: return "weed.mdb";
  }
  return "";
}

std::string schema_sql(known_schema schema) {
  switch (schema) {
    case known_schema::calendar:
      return "CREATE TABLE \"calendar\" (\"Date\" TEXT, \"caldata\" TEXT);\n"
             "CREATE UNIQUE INDEX \"primarykey\" ON \"calendar\" (\"Date\");\n";
    case known_schema::chat:
      return "CREATE TABLE \"CHAT\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Name\" TEXT, \"address\" TEXT,\n"
             "                     \"kakikomi\" TEXT, \"Time\" TEXT);\n"
             "CREATE UNIQUE INDEX \"PrimaryKey\" ON \"CHAT\" (\"id\");\n";
    case known_schema::log:
      return "CREATE TABLE \"log\" (\"Time\" TEXT, \"CGI_RemoteAddr\" TEXT, \"CGI_RemoteHost\" TEXT, "
             "\"CGI_UserAgent\" TEXT);\n";
    case known_schema::kansou:
      return "CREATE TABLE \"KANSOU\" (\"Name\" TEXT, \"Address\" TEXT, \"kansou\" TEXT, \"Time\" TEXT);\n";
    case known_schema::weed:
      return "CREATE TABLE \"雑草\" (\"学名\" TEXT, \"和名\" TEXT, \"米名\" TEXT, \"BAYER\" TEXT, \"HTML2\" TEXT);\n";
  }
  return "";
}

std::string unique_temporary_name(const std::string& path, const std::string& tag) {
  std::random_device random;
  return path + tag + std::to_string(getpid()) + "-" + std::to_string(random());
}

void remove_database_files(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
}

void create_database_file(const std::string& path, const std::string& shown_name, known_schema schema) {
  const std::string file = in_quotes(shown_name);
  std::string temp = unique_temporary_name(path, ".new-");
  try {
    std::shared_ptr<store_connection> conn =
        open_connection(temp, shown_name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    exec(*conn, "PRAGMA journal_mode = WAL", "create " + file);
    write_transaction creating(conn);
    exec(*conn, schema_sql(schema).c_str(), "create " + file);
    creating.Commit();
  } catch (...) {
    remove_database_files(temp);
    throw;
  }
  if (link(temp.c_str(), path.c_str()) != 0) {
    int e = errno;
    remove_database_files(temp);
    if (e == EEXIST) raise_error(err_store_already_exists, "Could not create " + file + ": it already exists");
    raise_error(err_store_cannot_open, "Could not create " + file + " (" + error_reason(e) + ")");
  }
  remove_database_files(temp);
}

std::string schema_table_name(known_schema schema) {
  switch (schema) {
    case known_schema::calendar: return "calendar";
    case known_schema::chat: return "CHAT";
    case known_schema::log: return "log";
    case known_schema::kansou: return "KANSOU";
    case known_schema::weed: return "雑草";
  }
  return "";
}

std::optional<known_schema> schema_of_table(const std::string& table) {
  for (known_schema schema : all_known_schemas) {
    if (equal_ignoring_ascii_case(schema_table_name(schema), table)) return schema;
  }
  return std::nullopt;
}

// The databases a FastCGI responder keeps open from one request to the next, checked before each use.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

struct store_connection;

// The file a connection was opened on: a file renamed over it has another device or inode.
struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
};

// The connection kept for `path`, made ready for a new request (no transaction, no statement
// running), when the file at `path` is still the one it opened and no open database of this
// request uses it. Else nullptr; a connection kept for a replaced file is closed.
std::shared_ptr<store_connection> kept_connection(const std::string& path);

// Drops what the connection read of the tables and indexes when another process changed the schema
// since; once a request, inside the transaction of its first read.
void check_schema_once(store_connection& conn);

// Calls `visit` with each kept connection.
void for_each_kept_connection(void (*visit)(store_connection&));

// Keeps `conn`, opened on `identity`, for the next requests of the responder, unless one is kept
// for `path` already.
void keep_connection(const std::string& path, const file_identity& identity, std::shared_ptr<store_connection> conn);

/* The cheapest database read a CGI program can make here: the record store's SQLite opened on a file
 * as the programs open it, one record read by its key, a fixed response. Not a program of the site.
 * Started as a CGI program is, it takes the record from its environment:
 *   FLOOR_DATABASE=FILE FLOOR_TABLE=NAME FLOOR_KEY_FIELD=NAME FLOOR_KEY=VALUE store_floor
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sqlite3.h"

static const char response[] = "Status: 200 OK\r\nContent-type: text/html\r\n\r\n<HTML><BODY>floor</BODY></HTML>\r\n";

int main(void) {
  const char* file = getenv("FLOOR_DATABASE");
  const char* table = getenv("FLOOR_TABLE");
  const char* key_field = getenv("FLOOR_KEY_FIELD");
  const char* key = getenv("FLOOR_KEY");
  if (!file || !table || !key_field || !key) {
    fprintf(stderr, "usage: FLOOR_DATABASE=FILE FLOOR_TABLE=NAME FLOOR_KEY_FIELD=NAME FLOOR_KEY=VALUE store_floor\n");
    return 2;
  }
  sqlite3* db = NULL;
  if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, NULL) !=
      SQLITE_OK) {
    fprintf(stderr, "store_floor: cannot open %s\n", file);
    return 1;
  }
  /* As the programs do: a reading request leaves the WAL as it is when it ends. */
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, NULL);
  char* sql = sqlite3_mprintf("SELECT * FROM \"%w\" WHERE \"%w\" = ?1", table, key_field);
  sqlite3_stmt* stmt = NULL;
  if (!sql || sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) != SQLITE_OK) {
    fprintf(stderr, "store_floor: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_bind_text(stmt, 1, key, -1, SQLITE_STATIC);
  if (sqlite3_step(stmt) != SQLITE_ROW || !sqlite3_column_text(stmt, 0)) {
    fprintf(stderr, "store_floor: no record %s\n", key);
    return 1;
  }
  sqlite3_finalize(stmt);
  sqlite3_free(sql);
  sqlite3_close(db);
  return write(1, response, sizeof response - 1) == (ssize_t)(sizeof response - 1) ? 0 : 1;
}

// The posting record: posts' addresses and times for the rules and the owner's page, refusals kept bounded.
#include "posting_record.h"

#include <ctime>

#include "files.h"
#include "osmiva.h"
#include "store_handle.h"

namespace {

const std::string record_name = "posting.db";

constexpr const char* schema =
    "CREATE TABLE IF NOT EXISTS posts (board TEXT NOT NULL, ref INTEGER, address TEXT NOT NULL, time INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS posts_by_address ON posts (board, address, time);"
    "CREATE INDEX IF NOT EXISTS posts_by_ref ON posts (board, ref);"
    "CREATE TABLE IF NOT EXISTS refusals (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, program TEXT NOT NULL,"
    " address TEXT NOT NULL, reason TEXT NOT NULL, name TEXT, mail TEXT, text TEXT);";

long long single_number(store_connection& conn, const std::string& sql, std::string_view board,
                        std::string_view address, long long since) {
  long long value = 0;
  run_statement(conn, sql, "count posts", {board, address, since},
                [&](sqlite3_stmt* row) { value = sqlite3_column_int64(row, 0); });
  return value;
}

// Why the rules refuse one more post from `address` on `board` now, counting its earlier posts.
std::string frequency_refusal(store_connection& conn, const posting_rules& rules, std::string_view board,
                              std::string_view address, long long now) {
  if (rules.least_seconds_between_posts) {
    long long seconds = *rules.least_seconds_between_posts;
    if (single_number(conn, "SELECT count(*) FROM posts WHERE board = ?1 AND address = ?2 AND time > ?3", board,
                      address, now - seconds) > 0) {
      return "続けて投稿するには" + std::to_string(seconds) + "秒あけてください。";
    }
  }
  if (rules.most_posts_per_hour) {
    long long most = *rules.most_posts_per_hour;
    if (single_number(conn, "SELECT count(*) FROM posts WHERE board = ?1 AND address = ?2 AND time > ?3", board,
                      address, now - 3600) >= most) {
      return "1時間に投稿できるのは" + std::to_string(most) + "件までです。";
    }
  }
  return {};
}

void record_refusal(store_connection& conn, std::string_view program, std::string_view address,
                    const std::string& reason, const visitor_post& post, long long now) {
  run_statement(conn,
                "INSERT INTO refusals (time, program, address, reason, name, mail, text)"
                " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                "record a refusal", {now, program, address, reason, post.name, post.address, post.text});
  run_statement(conn, "DELETE FROM refusals WHERE id <= (SELECT max(id) FROM refusals) - ?1", "trim refusals",
                {kept_refusals});
}

}  // namespace

std::shared_ptr<store_connection> open_posting_record() {
  auto conn = open_connection(program_path(record_name), record_name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  exec(*conn, schema, "prepare " + record_name);
  return conn;
}

posting_check::posting_check(std::string_view board, std::string_view program, const visitor_post& post)
    : board_(board) {
  std::optional<posting_rules> rules = read_posting_rules();
  if (!rules) return;
  conn_ = open_posting_record();
  exec(*conn_, "BEGIN IMMEDIATE", "lock " + record_name);
  open_ = true;
  long long now = std::time(nullptr);
  reason_ = content_refusal(*rules, post, CGI_RemoteAddr);
  if (reason_.empty()) reason_ = frequency_refusal(*conn_, *rules, board_, CGI_RemoteAddr, now);
  if (reason_.empty()) return;
  record_refusal(*conn_, program, CGI_RemoteAddr, reason_, post, now);
  exec(*conn_, "COMMIT", "record a refusal");
  open_ = false;
}

posting_check::~posting_check() {
  if (open_) sqlite3_exec(conn_->db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void posting_check::stored(long long ref) {
  if (!open_) return;
  long long now = std::time(nullptr);
  if (ref != 0) {  // a slot written again, an id used again: the old post's time still counts
    run_statement(*conn_, "UPDATE posts SET ref = NULL WHERE board = ?1 AND ref = ?2", "record a post", {board_, ref});
  }
  sql_parameter stored_ref = ref != 0 ? sql_parameter(ref) : sql_parameter(nullptr);
  run_statement(*conn_, "INSERT INTO posts (board, ref, address, time) VALUES (?1, ?2, ?3, ?4)", "record a post",
                {board_, stored_ref, CGI_RemoteAddr, now});
  // Posts no longer shown count for an hour only.
  run_statement(*conn_, "DELETE FROM posts WHERE ref IS NULL AND time <= ?1", "forget old posts", {now - 3600});
  exec(*conn_, "COMMIT", "record a post");
  open_ = false;
}

void send_refusal_page(std::string_view reason, std::string_view back_url) {
  send_page_head("投稿できませんでした");
  send_line("<H3>投稿できませんでした</H3>");
  send_line(escape_html(reason) + "<P>");
  send_line("<A HREF=\"" + escape_html(back_url) + "\">戻る</A>");
  send_page_foot();
}

std::vector<poster_entry> poster_entries(store_connection& conn, std::string_view board) {
  std::vector<poster_entry> entries;
  run_statement(conn, "SELECT ref, address, time FROM posts WHERE board = ?1 AND ref IS NOT NULL", "read posters",
                {board}, [&](sqlite3_stmt* row) {
                  entries.push_back({sqlite3_column_int64(row, 0), column_text(row, 1), sqlite3_column_int64(row, 2)});
                });
  return entries;
}

void remove_poster(store_connection& conn, std::string_view board, long long ref) {
  run_statement(conn, "DELETE FROM posts WHERE board = ?1 AND ref = ?2", "remove a poster", {board, ref});
}

std::vector<refusal_entry> newest_refusals(store_connection& conn, int limit, int offset) {
  std::vector<refusal_entry> entries;
  run_statement(conn,
                "SELECT time, program, address, reason, name, mail, text FROM refusals"
                " ORDER BY id DESC LIMIT ?1 OFFSET ?2",
                "read refusals", {limit, offset}, [&](sqlite3_stmt* row) {
                  entries.push_back({sqlite3_column_int64(row, 0), column_text(row, 1), column_text(row, 2),
                                     column_text(row, 3), column_text(row, 4), column_text(row, 5),
                                     column_text(row, 6)});
                });
  return entries;
}

// The database board: posts become records of "CHAT" in "chat.mdb"; records are read back in the order of "id".
#include "db_board.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "board_common.h"
#include "clock.h"
#include "files.h"
#include "osmiva.h"
#include "posting_record.h"

namespace {

const std::string database_name = "chat.mdb";

std::string text_of(const recordset& table, const std::string& field) {
  return table.Fields(field).Value.value_or(std::string());
}

// A stored date-time in the general form; anything else (an old value) as it is.
std::string time_text(const std::string& stored) {
  local_time t{};
  if (parse_stored_date_time(stored, t)) return general_date_time_text(t);
  return stored;
}

// "parlen.lock" also keeps what "parlen.htm" was last written from: the newest "id" then in the
// table, and the page and the database file as they then were. While both are still those files,
// a post whose id is not above that newest one is on the page already, or under newer posts.
// The record is one line of a fixed length, written in one call: a writer killed at any point
// leaves the old record or the new one, never a mix of both.
constexpr size_t page_source_length = 128;

std::string page_source_text(long long newest_id, const struct stat& page, const struct stat& database) {
  char text[page_source_length];
  int length = std::snprintf(text, sizeof text, "%lld %ju %ju %lld %lld %ld %ju %ju", newest_id,
                             static_cast<uintmax_t>(page.st_dev), static_cast<uintmax_t>(page.st_ino),
                             static_cast<long long>(page.st_size), static_cast<long long>(page.st_mtim.tv_sec),
                             static_cast<long>(page.st_mtim.tv_nsec), static_cast<uintmax_t>(database.st_dev),
                             static_cast<uintmax_t>(database.st_ino));
  if (length < 0 || length >= static_cast<int>(page_source_length)) return {};  // no record then
  std::string line = text;
  line.resize(page_source_length - 1, ' ');
  return line + '\n';
}

bool page_and_database_status(const std::string& page_path, struct stat& page, struct stat& database) {
  return ::stat(page_path.c_str(), &page) == 0 && ::stat(program_path(database_name).c_str(), &database) == 0;
}

// Whether the record in the lock file says the page already shows the post `posted_id`. Anything
// unreadable, torn or stale says no, and the page is built.
bool page_shows_post(int lock_fd, const std::string& page_path, long long posted_id) {
  char text[page_source_length + 1];
  ssize_t n = ::pread(lock_fd, text, sizeof text, 0);
  if (n != static_cast<ssize_t>(page_source_length)) return false;
  text[n] = '\0';
  long long newest_id = 0;
  if (std::sscanf(text, "%lld", &newest_id) != 1 || newest_id < posted_id) return false;
  struct stat page {}, database {};
  return page_and_database_status(page_path, page, database) && page_source_text(newest_id, page, database) == text;
}

// A failure is left as it is: only a record that matches the page and database exactly is believed.
void record_page_source(int lock_fd, const std::string& page_path, long long newest_id) {
  struct stat page {}, database {}, lock {};
  std::string text =
      page_and_database_status(page_path, page, database) ? page_source_text(newest_id, page, database) : std::string();
  if (!text.empty() && ::pwrite(lock_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return;
  // Whatever longer stood there before is cut off (all of it when nothing is known).
  bool longer = ::fstat(lock_fd, &lock) == 0 && lock.st_size > static_cast<off_t>(text.size());
  if (longer && ::ftruncate(lock_fd, static_cast<off_t>(text.size())) != 0) {
    // Left longer, the file matches no record: the next post builds the page.
  }
}

}  // namespace

long long store_post(database& db, const board_post& post) {
  recordset table = db.OpenRecordset("CHAT");
  table.AddNew();
  table.Collect("Name", escape_visitor_text(post.name));
  table.Collect("address", escape_visitor_text(post.address));
  table.Collect("kakikomi", message_text_line(post.colour, escape_visitor_text(post.text)));
  table.Collect("Time", current_local_time());
  table.Update();
  long long id = table.LastModified();  // "id" is the table's automatic counter
  table.Close();
  return id;
}

database open_chat_database() {
  return OpenDatabase(program_path(database_name), database_name);
}

recordset open_chat_table(database& db) {
  return open_indexed_table(db, "CHAT", "PrimaryKey");
}

long long store_checked_post(database& db, const board_post& post, std::string_view program,
                             std::string_view back_url) {
  posting_check check(table_board, program, {post.name, post.address, post.text});
  if (check.refused()) {
    send_refusal_page(check.reason(), back_url);
    return 0;
  }
  long long id = store_post(db, post);
  check.stored(id);
  return id;
}

static_page table_page(database& db, std::string_view script_name, long long* newest_id) {
  constexpr int messages_on_page = 20;
  if (newest_id) *newest_id = 0;
  static_page page = begin_static_board_page("Quorel PARLEMO Ver 0.9", script_name);
  {
    read_transaction reading(db);  // one page from one state of the table
    recordset table = open_chat_table(db);
    if (!table.Eof()) {
      table.MoveLast();
      for (int count = 1; !table.Bof() && count <= messages_on_page; ++count) {
        chat_message message = current_message(table);
        if (newest_id && count == 1) *newest_id = message.id;
        add_page_line(page, message_heading_line(message.address, message.name, message.time));
        add_page_line(page, message.text);
        table.MovePrevious();
      }
    }
    table.Close();
  }
  add_page_line(page, "<P><HR>" + board_footer_line("Quorel PARLEMO Ver 0.9"));
  add_page_line(page, "</BODY></HTML>");
  return page;
}

file_lock lock_table_page(lock_mode mode) {
  return file_lock(program_path("parlen.lock"), "parlen.lock", lock_target::file, mode);
}

void publish_table_page(database& db, const std::string& directory, std::string_view script_name,
                        long long posted_id) {
  std::string page_path = static_page_path(directory, "parlen.htm");
  if (posted_id > 0) {
    // Posts that came in while a page was being written all look at it together, sharing the lock.
    file_lock looking = lock_table_page(lock_mode::shared);
    if (page_shows_post(looking.descriptor(), page_path, posted_id)) return;
  }
  file_lock lock = lock_table_page(lock_mode::exclusive);
  if (posted_id > 0 && page_shows_post(lock.descriptor(), page_path, posted_id)) return;
  long long newest_id = 0;
  write_static_page(directory, "parlen.htm", table_page(db, script_name, &newest_id));
  record_page_source(lock.descriptor(), page_path, newest_id);
}

long long current_id(const recordset& table) {
  std::string text = text_of(table, "id");
  long long id = 0;
  std::from_chars(text.data(), text.data() + text.size(), id);
  return id;
}

chat_message current_message(const recordset& table) {
  chat_message message;
  message.id = current_id(table);
  message.name = text_of(table, "Name");
  message.address = text_of(table, "address");
  message.time = time_text(text_of(table, "Time"));
  message.text = text_of(table, "kakikomi");
  return message;
}

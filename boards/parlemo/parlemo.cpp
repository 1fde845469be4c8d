// parlemo: the database chat board published as the static page "parlen.htm"; the browser is sent on to it.
#include <optional>
#include <string>

#include "board_common.h"
#include "db_board.h"
#include "files.h"
#include "osmiva.h"
#include "posting_record.h"

namespace {

constexpr int messages_on_page = 20;

static_page board_page(database& db) {
  static_page page = begin_static_board_page("Quorel PARLEMO Ver 0.9");
  {
    read_transaction reading(db);  // one page from one state of the table
    recordset table = open_chat_table(db);
    if (!table.Eof()) {
      table.MoveLast();
      for (int count = 1; !table.Bof() && count <= messages_on_page; ++count) {
        chat_message message = current_message(table);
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

file_lock lock_page(lock_mode mode) {
  return file_lock(program_path("parlen.lock"), "parlen.lock", lock_target::file, mode);
}

// Most visits post nothing and find the page as the board is: they share the lock, so they
// need not wait for each other.
bool page_is_current(database& db, const std::string& directory) {
  file_lock lock = lock_page(lock_mode::shared);
  return static_page_is_current(directory, "parlen.htm", board_page(db));
}

}  // namespace

void app_main() {
  std::string directory = static_page_directory();  // a board with nowhere to go stores nothing
  board_post post = read_post();
  database db = open_chat_database();
  if (post.complete) {
    posting_check check(table_board, "parlemo", {post.name, post.address, post.text});
    if (check.refused()) return send_refusal_page(check.reason(), "/parlen.htm");
    check.stored(store_post(db, post));
  }
  if (post.complete || !page_is_current(db, directory)) {
    // Pages are written one at a time from the board as it is then, so an older board never
    // replaces a newer page.
    file_lock lock = lock_page(lock_mode::exclusive);
    write_static_page(directory, "parlen.htm", board_page(db));
  }
  db.Close();
  send_redirect_page(redirect_page_title, "parlen.htm");
}

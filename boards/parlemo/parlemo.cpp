// parlemo: the database chat board published as the static page "parlen.htm"; the browser is sent on to it.
#include <optional>
#include <string>

#include "board_common.h"
#include "db_board.h"
#include "files.h"
#include "osmiva.h"

namespace {

// Most visits post nothing and find the page as the board is: they share the lock, so they
// need not wait for each other.
bool page_is_current(database& db, const std::string& directory) {
  file_lock lock = lock_table_page(lock_mode::shared);
  return static_page_is_current(directory, "parlen.htm", table_page(db, CGI_ScriptName));
}

}  // namespace

void app_main() {
  std::string directory = static_page_directory();  // a board with nowhere to go stores nothing
  board_post post = read_post();
  database db = open_chat_database();
  long long posted_id = post.complete ? store_checked_post(db, post, "parlemo", "/parlen.htm") : 0;
  if (post.complete && posted_id == 0) return;  // refused: the refusal page is sent
  if (posted_id > 0 || !page_is_current(db, directory)) publish_table_page(db, directory, CGI_ScriptName, posted_id);
  db.Close();
  send_redirect_page(redirect_page_title, "parlen.htm");
}

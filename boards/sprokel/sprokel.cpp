// sprokel: the file chat board published as the static page "chat.htm"; the browser is sent on to it.
#include <optional>
#include <string>

#include "board_common.h"
#include "file_board.h"
#include "osmiva.h"
#include "posting_record.h"

namespace {

// Most visits post nothing and find the page as the board is: they share the lock, so they
// need not wait for each other.
bool page_is_current(const std::string& directory) {
  file_lock lock = lock_board(lock_mode::shared);
  return static_page_is_current(directory, "chat.htm", ring_page(read_board_counter(), CGI_ScriptName));
}

}  // namespace

void app_main() {
  read_board_counter();  // a board that is not there fails before anything is written
  std::string directory = static_page_directory();
  board_post post = read_post();
  std::optional<posting_check> check;
  if (post.complete) {
    check.emplace(ring_board, "sprokel", visitor_post{post.name, post.address, post.text});
    if (check->refused()) return send_refusal_page(check->reason(), "/chat.htm");
  }
  if (post.complete || !page_is_current(directory)) {
    // Held while the page is written too, so an older board can never replace a newer page.
    file_lock lock = lock_board();
    int16_t counter = post.complete ? store_post(post) : read_board_counter();
    if (check) check->stored(counter);
    write_static_page(directory, "chat.htm", ring_page(counter, CGI_ScriptName));
  }
  send_redirect_page(redirect_page_title, "chat.htm");
}

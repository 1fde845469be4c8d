// chat: the file chat board; a complete post is stored in the ring of slots, then the board page is sent.
#include <string>

#include "board_common.h"
#include "file_board.h"
#include "osmiva.h"
#include "output.h"
#include "posting_record.h"

namespace {

void send_board_page(int16_t counter) {
  send_page_head("Quorel CHAT Ver 0.9");
  for (const auto& line : board_top_lines()) send_line(line);
  for (const auto& line : named_colour_form_lines()) send_line(line);
  for (int16_t slot : slot_order(counter)) {
    std::string bytes = read_slot(slot);
    bytes += "\r\n";
    write_handle(stdout_handle, bytes);  // stored code page 932 HTML goes out as it is
  }
  send_line("<P><HR>" + board_footer_line("Quorel CHAT Ver 0.9"));
  send_page_foot();
}

}  // namespace

void app_main() {
  int16_t counter = read_board_counter();
  if (board_post post = read_post(); post.complete) {
    posting_check check(ring_board, "chat", {post.name, post.address, post.text});
    if (check.refused()) return send_refusal_page(check.reason(), CGI_ScriptName);
    file_lock lock = lock_board();
    counter = store_post(post);
    check.stored(counter);
  }
  send_board_page(counter);
}

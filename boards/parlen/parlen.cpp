// parlen: the database chat board, ten messages a page newest first, with buttons for older and newer pages.
#include <string>

#include "board_common.h"
#include "conversions.h"
#include "db_board.h"
#include "osmiva.h"

namespace {

constexpr int messages_per_page = 10;
constexpr int newer_page_steps = 20;

void send_message(const chat_message& message) {
  send_line(message_heading_line(message.address, message.name, message.time,
                                 "NO." + zero_padded(message.id, 4) + "　　"));
  send_line(newlines_to_br(escape_angle_brackets(message.text)));
}

// The record a page starts at: the one a pressed button names, else (or when it names none) the newest.
void go_to_start_record(recordset& table) {
  std::string field = !get_form_value("B3").empty() ? "previous" : !get_form_value("B2").empty() ? "next" : "";
  if (!field.empty()) {
    table.Seek("=", leading_number(get_form_value(field)));
    if (!table.NoMatch()) return;
  }
  table.MoveLast();
}

void send_messages_and_paging_form(recordset& table) {
  go_to_start_record(table);
  for (int count = 1; !table.Bof() && count <= messages_per_page; ++count) {
    send_message(current_message(table));
    table.MovePrevious();
  }
  send_line("<P><HR><form method=POST action=" + CGI_ScriptName + ">");
  if (!table.Bof()) {
    // The record just below the page: the older page starts there.
    std::string id = std::to_string(current_id(table));
    send_line(id + "<input type=hidden name=previous value=" + id + ">");
    send_line("<input type=submit value=次の発言を読む name=B3 tabindex=1>");
  }
  for (int count = 1; !table.Eof() && count <= newer_page_steps; ++count) table.MoveNext();
  if (table.Eof()) table.MovePrevious();
  std::string id = std::to_string(current_id(table));
  send_line(id + "<input type=hidden name=next value=" + id + ">");
  send_line("<input type=submit value=前の発言を読む name=B2 tabindex=2>");
  send_line("</form>");
}

void send_board_page(database& db) {
  send_page_head("Quorel PARLEN Ver 0.9");
  for (const auto& line : board_top_lines()) send_line(line);
  for (const auto& line : text_area_form_lines()) send_line(line);
  read_transaction reading(db);  // one page from one state of the table
  recordset table = open_chat_table(db);
  if (!table.Eof()) send_messages_and_paging_form(table);
  send_line(board_footer_line("Quorel PARLEN Ver 0.9"));
  send_page_foot();
  table.Close();
}

}  // namespace

void app_main() {
  board_post post = read_post();
  database db = open_chat_database();
  if (post.complete && store_checked_post(db, post, "parlen", CGI_ScriptName) == 0) return;
  send_board_page(db);
  db.Close();
}

// The database board: posts become records of "CHAT" in "chat.mdb"; records are read back in the order of "id".
#include "db_board.h"

#include <charconv>
#include <optional>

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

}  // namespace

long long store_post(database& db, const board_post& post, bool read_back_id) {
  std::optional<write_transaction> writing;
  if (read_back_id) writing.emplace(db);
  recordset table = db.OpenRecordset("CHAT");
  table.AddNew();
  table.Collect("Name", escape_visitor_text(post.name));
  table.Collect("address", escape_visitor_text(post.address));
  table.Collect("kakikomi", message_text_line(post.colour, escape_visitor_text(post.text)));
  table.Collect("Time", current_local_time());
  table.Update();
  table.Close();
  if (!writing) return 0;
  recordset ordered = open_chat_table(db);
  ordered.MoveLast();
  long long id = current_id(ordered);
  ordered.Close();
  writing->Commit();
  return id;
}

database open_chat_database() {
  return OpenDatabase(program_path(database_name), database_name);
}

recordset open_chat_table(database& db) {
  return open_indexed_table(db, "CHAT", "PrimaryKey");
}

bool store_checked_post(database& db, const board_post& post, std::string_view program, std::string_view back_url) {
  posting_check check(table_board, program, {post.name, post.address, post.text});
  if (check.refused()) {
    send_refusal_page(check.reason(), back_url);
    return false;
  }
  check.stored(store_post(db, post, check.records_posts()));
  return true;
}

static_page table_page(database& db, std::string_view script_name) {
  constexpr int messages_on_page = 20;
  static_page page = begin_static_board_page("Quorel PARLEMO Ver 0.9", script_name);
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

file_lock lock_table_page(lock_mode mode) {
  return file_lock(program_path("parlen.lock"), "parlen.lock", lock_target::file, mode);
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

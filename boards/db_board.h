// The database board that parlen and parlemo share: table "CHAT" of "chat.mdb", the post, the stored messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files.h"

#include "board_common.h"
#include "recordstore.h"

// "chat.mdb" next to the program, opened shared: once a request, for the post and the page.
database open_chat_database();

// Adds a complete post to "CHAT": name, address and text escaped, the text in its colour, the time.
// With `read_back_id` the new record's "id" is read back in the insert's transaction, before any
// other post comes in, and returned; without it the insert is Update()'s own short transaction
// (the write lock held for the insert alone) and 0 is returned.
long long store_post(database& db, const board_post& post, bool read_back_id);

// A complete post from `program` checked by the posting rules and stored as store_post does; a refused
// post is not stored and gets the refusal page with a link to `back_url`, and false.
bool store_checked_post(database& db, const board_post& post, std::string_view program, std::string_view back_url);

// The table "CHAT" moving in the order of "id" (its index "PrimaryKey").
recordset open_chat_table(database& db);

// The current record, texts as stored (Null reads as empty), the time as general date-time text.
struct chat_message {
  long long id = 0;
  std::string name;
  std::string address;
  std::string time;
  std::string text;
};
chat_message current_message(const recordset& table);

// The static page "parlen.htm" of the newest twenty messages, its form posting to `script_name` (parlemo's).
static_page table_page(database& db, std::string_view script_name);

// The lock of "parlen.htm": shared to compare the page with the table, exclusive to write it.
file_lock lock_table_page(lock_mode mode);

// The "id" of the current record.
long long current_id(const recordset& table);
